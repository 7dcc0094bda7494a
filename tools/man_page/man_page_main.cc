// Writes a manual page in roff (the man macros) from its source in docs/man/, a small text format
// that reads as it renders:
//
//   % NAME SECTION          the first line: the page's name and section ("% rytrace 1")
//   # HEADING               a section (.SH); "## Heading" a subsection (.SS)
//   text                    running text; lines are joined and filled, a blank line ends a
//                           paragraph
//   - TERM                  a tagged paragraph: TERM, then the lines below it indented by two
//     text                  spaces (a blank line and more indented lines continue it)
//       literal             lines indented by four spaces (six in a tagged paragraph) are shown
//                           as they stand
//   **bold**, *italic*, `literal` (bold) inside text; \ and - are escaped for roff.
//
//   man_page --version VERSION SOURCE OUTPUT
//
// Fails, naming the line, on a source it cannot turn into a page.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

size_t Indent(const std::string& line) {
  size_t n = 0;
  while (n < line.size() && line[n] == ' ') ++n;
  return n;
}

// Text as roff shows it: its own escapes, and the inline marks turned into font changes.
// A mark that is not closed on its line is shown as it stands.
std::string Inline(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '*' || c == '`') {
      bool bold = c == '`' || (i + 1 < text.size() && text[i + 1] == '*');
      std::string mark = c == '`' ? "`" : bold ? "**" : "*";
      size_t close = text.find(mark, i + mark.size());
      if (close != std::string::npos && close > i + mark.size()) {
        std::string inner = text.substr(i + mark.size(), close - i - mark.size());
        out += (bold ? "\\fB" : "\\fI") + Inline(inner) + "\\fR";
        i = close + mark.size() - 1;
        continue;
      }
    }
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out.push_back(c);
  }
  return out;
}

// A line of running text as a roff line: one that would start with a control character is
// kept from being read as a request.
std::string TextLine(const std::string& text) {
  std::string out = Inline(text);
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

// A literal line: escapes only, no marks.
std::string LiteralLine(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out.push_back(c);
  }
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out = "\\&" + out;
  return out;
}

std::string Upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool Convert(const std::vector<std::string>& lines, const std::string& version, std::string* page,
             std::string* error) {
  if (lines.empty() || !StartsWith(lines[0], "% ")) {
    *error = "1: the first line must be \"% NAME SECTION\"";
    return false;
  }
  std::istringstream title(lines[0].substr(2));
  std::string name, section;
  if (!(title >> name >> section) || section.empty() || section[0] < '1' || section[0] > '9') {
    *error = "1: the first line must be \"% NAME SECTION\"";
    return false;
  }
  std::string out = ".TH \"" + Upper(name) + "\" \"" + section + "\" \"\" \"ryhost " + version +
                    "\" \"ryhost manual\"\n";
  bool in_item = false;         // inside a tagged paragraph
  bool paragraph_open = false;  // running text since the last break
  bool literal_open = false;
  auto end_literal = [&] {
    if (!literal_open) return;
    out += ".fi\n.RE\n";
    literal_open = false;
  };
  for (size_t n = 1; n < lines.size(); ++n) {
    const std::string& line = lines[n];
    const std::string where = std::to_string(n + 1) + ": ";
    if (line.find('\t') != std::string::npos) {
      *error = where + "a tab; indent with spaces";
      return false;
    }
    if (line.find_first_not_of(' ') == std::string::npos) {  // blank
      if (literal_open) {
        out += "\n";  // kept inside the literal block; trimmed below if it ends it
        continue;
      }
      paragraph_open = false;
      continue;
    }
    size_t indent = Indent(line);
    const size_t literal_indent = in_item ? 6 : 4;
    if (indent >= literal_indent) {
      if (!literal_open) {
        out += (in_item ? ".IP\n" : ".PP\n");
        out += ".RS 4\n.nf\n";
        literal_open = true;
      }
      out += LiteralLine(line.substr(literal_indent)) + "\n";
      continue;
    }
    if (literal_open) {
      // Blank lines that ended the block are not part of it.
      while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
        out.pop_back();
      end_literal();
      paragraph_open = false;
    }
    if (indent == 0 && StartsWith(line, "#")) {
      bool sub = StartsWith(line, "## ");
      if (!sub && !StartsWith(line, "# ")) {
        *error = where + "a heading is \"# TEXT\" or \"## TEXT\"";
        return false;
      }
      std::string heading = line.substr(sub ? 3 : 2);
      out += (sub ? ".SS \"" : ".SH \"") + (sub ? heading : Upper(heading)) + "\"\n";
      in_item = false;
      paragraph_open = false;
      continue;
    }
    if (indent == 0 && StartsWith(line, "- ")) {
      out += ".TP\n" + TextLine(line.substr(2)) + "\n";
      in_item = true;
      paragraph_open = true;
      continue;
    }
    if (indent == 2 && in_item) {
      if (!paragraph_open) out += ".IP\n";
      out += TextLine(line.substr(2)) + "\n";
      paragraph_open = true;
      continue;
    }
    if (indent != 0) {
      *error = where + "indented by " + std::to_string(indent) +
               " spaces: text is indented 0, a tagged paragraph's 2, literal lines 4 (6 in a "
               "tagged paragraph)";
      return false;
    }
    if (in_item || !paragraph_open) out += ".PP\n";
    in_item = false;
    out += TextLine(line) + "\n";
    paragraph_open = true;
  }
  if (literal_open) {
    while (out.size() >= 2 && out[out.size() - 1] == '\n' && out[out.size() - 2] == '\n')
      out.pop_back();
    end_literal();
  }
  *page = out;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 || std::string(argv[1]) != "--version") {
    std::fprintf(stderr, "usage: man_page --version VERSION SOURCE OUTPUT\n");
    return 2;
  }
  const std::string source = argv[3], output = argv[4];
  std::ifstream in(source);
  if (!in) {
    std::fprintf(stderr, "man_page: cannot read %s\n", source.c_str());
    return 1;
  }
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::string page, error;
  if (!Convert(lines, argv[2], &page, &error)) {
    std::fprintf(stderr, "man_page: %s:%s\n", source.c_str(), error.c_str());
    return 1;
  }
  std::string temporary = output + ".tmp";
  std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out || std::rename(temporary.c_str(), output.c_str()) != 0) {
    std::fprintf(stderr, "man_page: cannot write %s\n", output.c_str());
    std::remove(temporary.c_str());
    return 1;
  }
  return 0;
}
