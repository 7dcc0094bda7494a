/* RY_STATIC_ASSERT(condition, message): a compile-time check that reads the same in C11 and in
 * C++. The headers of this folder check the size and the offsets of every layout with it, so a
 * plugin built in either language sees the layout the host was built with. */
#ifndef RY_ASSERT_H_
#define RY_ASSERT_H_

#ifdef __cplusplus
#define RY_STATIC_ASSERT(condition, message) static_assert(condition, message)
#else
#define RY_STATIC_ASSERT(condition, message) _Static_assert(condition, message)
#endif

#endif /* RY_ASSERT_H_ */
