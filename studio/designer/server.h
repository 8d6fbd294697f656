/*
 * server.h: the designer's HTTP server, for one user on this machine.
 *
 * It listens on the loopback address unless told otherwise and serves the page (index.html,
 * designer.css, designer.js, built into the program) to anyone who reaches it; every other
 * request must carry the random token of this run, as the X-Titlefx-Token header or the
 * titlefx_token cookie, or it is refused with 403. A request whose Host is not the address the
 * server listens on (DNS rebinding), or whose Origin is another site, is refused with 403; no
 * response carries CORS headers. Requests and their bodies are limited in size, slow clients in
 * time, previews in number at once and renders to one at a time, which runs on its own thread
 * while the server goes on answering.
 *
 * The API (bodies are JSON unless said otherwise; a refusal is {"error": "one line"}):
 *   GET  /api/table          the settings table, the styles and the starting project
 *   POST /api/info           settings -> the effect's length and its fade in, hold and fade out
 *   POST /api/preview?frame=N[&format=rgba|rle]  settings -> frame N as PNG, or RGBA bytes
 *                            (raw, or as runs: png_encoder.h) with X-Frame-Width and
 *                            X-Frame-Height headers
 *   POST /api/style?style=N  settings -> a frame of style N (its thumbnail frame), small, as PNG
 *   GET  /api/fonts          the font families fontconfig knows
 *   POST /api/project        a project -> the same project as the settings read it (download it;
 *                            upload goes through the same door and is refused as --project is)
 *   POST /api/render         {"settings": ..., "output": "name.mp4"} -> starts the render
 *   GET  /api/render         the render's state and progress
 *   POST /api/render/cancel  stops the render; nothing is left behind
 *   GET  /api/file?path=P    a file under the root, as a download
 *   POST /api/upload?name=N  the body (a clip) -> written under the root as N, a new file;
 *                            answers {"path": N} for the settings' "input"
 *   POST /api/session        sets the token cookie (for downloads through plain links)
 * Settings are a JSON object keyed as a project file is, applied over the defaults through the
 * settings table: the page, the command line and a project file accept and refuse the same values
 * with the same messages. A clip ("input") and an output are paths under the root folder.
 */
#ifndef TITLEFX_STUDIO_DESIGNER_SERVER_H
#define TITLEFX_STUDIO_DESIGNER_SERVER_H

#include <cstddef>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "studio/hosting/status.h"

namespace titlefx::studio {

struct DesignerOptions {
  std::string listen = "127.0.0.1";
  int port = 0;  // 0: any free port
  std::string root = ".";
  std::string bundlePath;  // empty: the bundle beside the program
  nlohmann::json project = nlohmann::json::object();  // the settings the page starts from
  size_t maxBodyBytes = 1 << 20;         // every request but an upload
  size_t maxUploadBytes = size_t{4} << 30;  // an uploaded clip
  int threads = 8;          // requests answered at once
  int previewSlots = 4;     // previews and style pictures drawn at once
  int previewWaitMs = 5000;  // a preview waits this long for a slot before 503
  int ioTimeoutSeconds = 5;  // a client that sends or reads nothing for this long is dropped
  int maxPreviewPixels = 3840 * 2160;
};

class DesignerServer {
 public:
  // Binds and starts answering on its own threads; fails when the address cannot be bound.
  static Status Start(const DesignerOptions &options, std::unique_ptr<DesignerServer> *out);
  ~DesignerServer();  // Stop
  DesignerServer(const DesignerServer &) = delete;
  DesignerServer &operator=(const DesignerServer &) = delete;

  int port() const;
  const std::string &token() const;
  // http://ADDR:PORT/#token=TOKEN, the address to open.
  std::string Address() const;
  // Cancels a running render, waits for it, and stops answering.
  void Stop();

  struct Impl;

 private:
  DesignerServer() = default;
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 hex digits, from the kernel's generator.
Status RandomToken(std::string *token);

}  // namespace titlefx::studio

#endif
