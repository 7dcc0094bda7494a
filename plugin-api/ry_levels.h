/* Severity levels of log records and trace messages: the numbers plugins and the host write, and
 * the one vocabulary the two views show and take (rycon for log records, rytrace for trace
 * messages): the level names, their parsing from an option's value, and the terminal colours both
 * print them in.
 *
 * A lower number is more severe. A view "at level N" shows everything of level N or below (more
 * severe). Plain C11, header only, no system header: any thread, no state. */
#ifndef RY_LEVELS_H_
#define RY_LEVELS_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RY_LEVEL_CRITICAL 1u
#define RY_LEVEL_ERROR 2u
#define RY_LEVEL_WARNING 3u
#define RY_LEVEL_INFO 4u
#define RY_LEVEL_VERBOSE 5u

/* The longest level name, for aligned columns. */
#define RY_LEVEL_NAME_WIDTH 11

/* The name both views print for a level ("Critical", "Error", "Warning", "Information",
 * "Verbose"), or null for a number outside 1-5. */
static inline const char* RyLevelName(uint32_t level) {
  switch (level) {
    case RY_LEVEL_CRITICAL: return "Critical";
    case RY_LEVEL_ERROR: return "Error";
    case RY_LEVEL_WARNING: return "Warning";
    case RY_LEVEL_INFO: return "Information";
    case RY_LEVEL_VERBOSE: return "Verbose";
    default: return 0;
  }
}

/* 1 when text equals name but for the case of ASCII letters, else 0. */
static inline int RyLevelNameIs(const char* text, const char* name) {
  uint32_t i = 0;
  for (;; ++i) {
    char a = text[i], b = name[i];
    if (a >= 'A' && a <= 'Z') a = (char)(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = (char)(b - 'A' + 'a');
    if (a != b) return 0;
    if (a == 0) return 1;
  }
}

/* A level as an option gives it: its number or its name in any case ("3", "warning",
 * "Warning"), "info" also for Information. Returns 1 with the level in *level, or 0 (and *level
 * unchanged) for anything else. */
static inline int RyParseLevel(const char* text, uint32_t* level) {
  uint32_t candidate;
  if (text == 0) return 0;
  if (text[0] >= '1' && text[0] <= '5' && text[1] == 0) {
    *level = (uint32_t)(text[0] - '0');
    return 1;
  }
  for (candidate = RY_LEVEL_CRITICAL; candidate <= RY_LEVEL_VERBOSE; ++candidate) {
    if (RyLevelNameIs(text, RyLevelName(candidate))) {
      *level = candidate;
      return 1;
    }
  }
  if (RyLevelNameIs(text, "info")) {
    *level = RY_LEVEL_INFO;
    return 1;
  }
  return 0;
}

/* The words of a usage error about a level, to follow "unknown level 'X'". */
#define RY_LEVEL_CHOICES "1 to 5, or critical, error, warning, information (info), verbose"

/* ---- The palette: terminal colours (SGR sequences) of both views ------------------------- */

#define RY_COLOUR_RESET "\x1b[0m"
#define RY_COLOUR_TIME "\x1b[2m"    /* the time column: dim */
#define RY_COLOUR_ORIGIN "\x1b[36m" /* who wrote it (plugin, component, ids): cyan */

/* The colour of a level: bold red for critical, red for error, yellow for warning, green for
 * information, dim for verbose and for any other number. */
static inline const char* RyLevelColour(uint32_t level) {
  switch (level) {
    case RY_LEVEL_CRITICAL: return "\x1b[1;31m";
    case RY_LEVEL_ERROR: return "\x1b[31m";
    case RY_LEVEL_WARNING: return "\x1b[33m";
    case RY_LEVEL_INFO: return "\x1b[32m";
    default: return "\x1b[2m";
  }
}

#ifdef __cplusplus
}
#endif

#endif /* RY_LEVELS_H_ */
