// Returns its argument plus one, written with uneven spacing and indentation.
int  Unformatted( int a ){
return a+1;}
