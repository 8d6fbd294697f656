/*
 * export.h: marks the bundle's exported symbols. The core is compiled with hidden visibility;
 * only what carries TITLEFX_EXPORT (main, ComputeDurationOneTitle and the three colours) is
 * visible, and plugin/exports.map keeps the bundle's dynamic symbol table to exactly those.
 */
#ifndef TITLEFX_PLUGIN_EXPORT_H
#define TITLEFX_PLUGIN_EXPORT_H

#if defined(__GNUC__)
#define TITLEFX_EXPORT __attribute__((visibility("default")))
#else
#define TITLEFX_EXPORT
#endif

#endif
