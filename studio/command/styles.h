/* styles.h: the eight title styles, as the command lists them. */
#ifndef TITLEFX_STUDIO_STYLES_H
#define TITLEFX_STUDIO_STYLES_H

namespace titlefx::studio {

struct StyleInfo {
  int number;
  const char *name;
  const char *description;
};

extern const StyleInfo kStyles[8];

// The style numbered `number`, or null outside 1 to 8.
const StyleInfo *FindStyle(int number);

}  // namespace titlefx::studio

#endif
