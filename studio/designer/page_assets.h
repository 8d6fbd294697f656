/* page_assets.h: the designer's page (page/index.html, designer.css, designer.js), built into the
 * program from page/ by embed_page.cmake. */
#ifndef TITLEFX_STUDIO_DESIGNER_PAGE_ASSETS_H
#define TITLEFX_STUDIO_DESIGNER_PAGE_ASSETS_H

#include <cstddef>

namespace titlefx::studio {

struct PageAsset {
  const char *path;  // "/index.html"
  const char *contentType;
  const char *data;
  size_t size;
};

extern const PageAsset kPageAssets[];
extern const int kPageAssetCount;

}  // namespace titlefx::studio

#endif
