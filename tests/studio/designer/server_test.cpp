// The designer's server over real HTTP on the loopback: the page, the token, Host and Origin
// checks, paths under the root, limits, and previews drawn by the real bundle compared with what
// `titlefx render --frame N` writes for the same settings.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "studio/designer/png_encoder.h"
#include "studio/designer/server.h"
#include "studio/hosting/settings.h"
#include "tests/studio/support/png_reader.h"
#include "tests/studio/support/programs.h"
#include "tests/studio/support/test_files.h"

namespace titlefx::studio {
namespace {

using nlohmann::json;
using testing::Image;
using testing::ReadAll;
using testing::ReadImage;

// Binary mode keeps the bytes as they are, because PNG data passes through here as well as JSON
// and plain text. The stream closes on return, so a child process started next reads the complete
// file.
void WriteFile(const std::string &path, const std::string &text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// One request written by hand, for what a well-behaved client never sends; answers the status
// line and headers and body as the server sent them.
std::string RawRequest(int port, const std::string &request) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect gives an empty reply, which StatusOf turns into -1, a value that matches no
  // status a test expects.
  if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    close(fd);
    return {};
  }
  size_t sent = 0;
  // send may take fewer bytes than it is offered, so the loop goes on from where the last call
  // stopped.
  while (sent < request.size()) {
    // The server may answer and close before it has read a large request. MSG_NOSIGNAL turns the
    // resulting broken pipe into an error return; without it SIGPIPE would end the whole test
    // program.
    const ssize_t n = send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    // A send that fails is no reason to give up: the server's answer may already have arrived, so
    // reading goes on below.
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  // Until the server closes, or the whole response (its headers and Content-Length bytes) is in:
  // a server that keeps the connection open for the next request is not waited for.
  std::string reply;
  char buffer[4096];
  for (;;) {
    const size_t end = reply.find("\r\n\r\n");
    if (end != std::string::npos) {
      const size_t length = reply.find("Content-Length: ");
      // The 16 is the length of "Content-Length: ". A match past the blank line belongs to the
      // body and is ignored, and a reply without the header counts as having an empty body.
      const size_t body = length != std::string::npos && length < end ? std::stoul(reply.substr(length + 16)) : 0;
      // With the blank line at byte 100 and a length of 25, the reply is complete at 100 + 4 + 25
      // = 129 bytes.
      if (reply.size() >= end + 4 + body) break;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // Zero means the server closed the connection and a negative value is an error; either way the
    // caller gets what has arrived so far.
    if (n <= 0) break;
    reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return reply;
}

// The preview's runs (png_encoder.h) back to RGBA bytes; empty when they do not add up.
std::string UnpackRuns(const std::string &runs, size_t pixels) {
  // The packed form is a series of blocks, each opening with a 32-bit little-endian head. With the
  // top bit set, the low 31 bits count pixels that follow one by one; with it clear, they count
  // how often the single pixel that follows is repeated. So head 3 and one pixel give 12 bytes of
  // output, while head 0x80000003 is followed by 12 bytes copied as they are.
  std::string out;
  size_t i = 0;
  // Each byte goes through uint8_t first: where char is signed, a byte such as 0xFF would
  // otherwise widen to a negative number and fill the higher bits. The caller must have checked
  // that four bytes are there.
  auto word = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(runs[at])) |
           static_cast<uint32_t>(static_cast<uint8_t>(runs[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(runs[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(runs[at + 3])) << 24;
  };
  while (i + 4 <= runs.size()) {
    const uint32_t head = word(i);
    i += 4;
    const size_t n = head & 0x7FFFFFFF;
    if (head & 0x80000000u) {
      // The length is checked before the copy, because append would silently take fewer bytes if
      // the data ended early.
      if (i + 4 * n > runs.size()) return {};
      out.append(runs, i, 4 * n);
      i += 4 * n;
    } else {
      // A repeat needs its whole pixel, and a repeat of zero is taken as malformed.
      if (i + 4 > runs.size() || n == 0) return {};
      for (size_t k = 0; k < n; ++k) out.append(runs, i, 4);
      i += 4;
    }
  }
  // One to three bytes left at the end, or a pixel count other than the one asked for, also make
  // the result empty.
  return i == runs.size() && out.size() == 4 * pixels ? out : std::string();
}

// "HTTP/1.1 " is 9 characters long, so the three digits of the status end at 12; anything shorter
// or with another start gives -1.
int StatusOf(const std::string &reply) {
  if (reply.rfind("HTTP/1.1 ", 0) != 0 || reply.size() < 12) return -1;
  return std::atoi(reply.c_str() + 9);
}

// Each test gets its own folder, its own server inside the test process and a client for it.
// Subclasses change the server's options through ConfigureOptions, and the tests then talk to the
// server over HTTP or with hand-written requests.
class DesignerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char name[] = "/tmp/titlefx_designer_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
    // The root is a folder inside dir_, not dir_ itself. Tests can so place files just outside the
    // root, and the helpers' own files in dir_ do not show up when a test lists what the server
    // left in the root.
    root_ = dir_ + "/root";
    ASSERT_EQ(mkdir(root_.c_str(), 0755), 0);
    av_log_set_level(AV_LOG_QUIET);  // the encoder's own chatter
    DesignerOptions options;
    options.root = root_;
    options.bundlePath = TITLEFX_REAL_BUNDLE;
    // 64 KiB, low enough that the 100 KiB bodies in the tests below go over it.
    options.maxBodyBytes = 64 * 1024;
    // This has to come before Start, which takes the options. Called from SetUp and not from the
    // constructor, it reaches the override of a derived fixture.
    ConfigureOptions(&options);
    Status status = DesignerServer::Start(options, &server_);
    ASSERT_TRUE(status.ok()) << status.message;
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    // Drawing a frame can take a while, so the client waits up to 60 seconds for an answer.
    client_->set_read_timeout(60, 0);
    auth_ = {{"X-Titlefx-Token", server_->token()}};
  }
  void TearDown() override {
    // GoogleTest runs this even when an assertion in SetUp failed, so either pointer may still be
    // null, which reset accepts. The folder is removed last, after the server that works in it is
    // gone.
    client_.reset();
    server_.reset();
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  virtual void ConfigureOptions(DesignerOptions *) {}

  // The result converts to false when no HTTP answer came at all, so tests check it before they
  // look at the status or the body.
  httplib::Result Post(const std::string &path, const json &body) {
    return client_->Post(path.c_str(), auth_, body.dump(), "application/json");
  }
  httplib::Result Get(const std::string &path) { return client_->Get(path.c_str(), auth_); }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server_->port()); }

  // What `titlefx render --frame N` writes for these settings, read back.
  Image CommandFrame(const json &project, int frame) {
    // The project file has one fixed name and is overwritten by each call, so calls must not
    // overlap; the pictures carry the frame number and stay apart.
    const std::string projectPath = dir_ + "/command.json";
    const std::string out = dir_ + "/command_" + std::to_string(frame) + ".png";
    WriteFile(projectPath, project.dump());
    const std::string command = std::string("'") + TITLEFX_COMMAND + "' render -q --project '" + projectPath +
                                "' --frame " + std::to_string(frame) + " -o '" + out + "'";
    // An EXPECT and not an ASSERT, because GoogleTest's ASSERT macros return without a value and
    // cannot be used in a function that returns an image.
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return ReadImage(out);
  }

  // A preview as PNG bytes, read back through FFmpeg as the command's output is.
  Image PreviewImage(const std::string &png, const std::string &name) {
    // A name used twice overwrites the earlier picture, which is fine because the image has been
    // read into memory by then.
    const std::string path = dir_ + "/" + name;
    WriteFile(path, png);
    return ReadImage(path);
  }

  // Starts a render and asks for its state until it is no longer "running". If the time runs out,
  // the last state is returned and still says "running", so the caller's check for "done" or
  // "failed" fails; a refused start or a lost answer gives a null value, which fails the same
  // check.
  json Render(const json &body, int timeoutSeconds) {
    auto started = Post("/api/render", body);
    EXPECT_TRUE(started);
    // 202 means the render was accepted and goes on in the background; its outcome is only known
    // from the later GET requests.
    if (!started || started->status != 202) {
      ADD_FAILURE() << (started ? started->body : "no answer");
      return {};
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    json state;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      auto r = Get("/api/render");
      if (!r) return {};
      state = json::parse(r->body);
    } while (state["state"] == "running" && std::chrono::steady_clock::now() < until);
    return state;
  }

  // dir_ is the temporary folder that TearDown removes, and root_ the folder in it that the server
  // is given.
  std::string dir_, root_;
  std::unique_ptr<DesignerServer> server_;
  std::unique_ptr<httplib::Client> client_;
  // Set once in SetUp and only read afterwards, so client threads share it without a lock.
  httplib::Headers auth_;
};

TEST_F(DesignerServerTest, AddressCarriesTheTokenOnTheLoopback) {
  EXPECT_EQ(server_->token().size(), 64u);
  // The token stands after the '#'. A browser keeps that part of an address to itself and does not
  // send it with the request.
  EXPECT_EQ(server_->Address(), "http://" + Host() + "/#token=" + server_->token());
  // A second token must differ from the server's, which a fixed or repeated value would not.
  std::string other;
  ASSERT_TRUE(RandomToken(&other).ok());
  EXPECT_NE(other, server_->token());
}

TEST_F(DesignerServerTest, PageFilesNeedNoTokenAndEverythingElseDoes) {
  // page is true for what can be loaded without a token. The refused paths include a file that
  // does not exist: its answer must be 403 and not 404, so the token is looked at before the path.
  struct Case {
    const char *path;
    bool page;
  } cases[] = {{"/", true}, {"/index.html", true}, {"/designer.js", true}, {"/designer.css", true},
               {"/api/table", false}, {"/api/fonts", false}, {"/api/render", false}, {"/api/file?path=x", false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    auto bare = client_->Get(c.path);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, c.page ? 200 : 403);
    // This token has the right length, 64 characters, but the wrong content, so a check of the
    // length alone would not pass the test.
    auto wrong = client_->Get(c.path, {{"X-Titlefx-Token", std::string(64, 'a')}});
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->status, c.page ? 200 : 403);
    EXPECT_FALSE(wrong->has_header("Access-Control-Allow-Origin"));
  }
  // POSTs need it as well, before their bodies are even read.
  auto post = client_->Post("/api/preview", json::object().dump(), "application/json");
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 403);
  auto page = client_->Get("/");
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("designer.js"), std::string::npos);
  // rfind with position 0 tests for a prefix, so a charset after the type is allowed.
  EXPECT_EQ(page->get_header_value("Content-Type").rfind("text/html", 0), 0u);
}

TEST_F(DesignerServerTest, TokenAsHeaderOrCookie) {
  auto header = Get("/api/table");
  ASSERT_TRUE(header);
  EXPECT_EQ(header->status, 200);
  // Another cookie stands in front, so the server has to pick its own out of the list.
  auto cookie = client_->Get("/api/table", {{"Cookie", "other=1; titlefx_token=" + server_->token()}});
  ASSERT_TRUE(cookie);
  EXPECT_EQ(cookie->status, 200);
  // The right token with one character added: a comparison that stops at the token's length would
  // accept it.
  auto badCookie = client_->Get("/api/table", {{"Cookie", "titlefx_token=" + server_->token() + "0"}});
  ASSERT_TRUE(badCookie);
  EXPECT_EQ(badCookie->status, 403);
  // The first load of ?token= sets the cookie and sends the browser on without it in the address.
  auto first = client_->Get(("/?token=" + server_->token()).c_str());
  ASSERT_TRUE(first);
  // httplib does not follow redirects unless told to, so the 302 itself is seen here.
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->get_header_value("Location"), "/");
  const std::string set = first->get_header_value("Set-Cookie");
  EXPECT_NE(set.find("titlefx_token=" + server_->token()), std::string::npos);
  // HttpOnly keeps the cookie from scripts on the page, and SameSite=Strict keeps the browser from
  // sending it with requests that come from other sites.
  EXPECT_NE(set.find("HttpOnly"), std::string::npos);
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos);
  // A client that has the token in its header can get the same cookie here without loading an
  // address that contains the token.
  auto session = Post("/api/session", json::object());
  ASSERT_TRUE(session);
  EXPECT_EQ(session->status, 200);
  EXPECT_NE(session->get_header_value("Set-Cookie").find(server_->token()), std::string::npos);
}

TEST_F(DesignerServerTest, HostAndOriginMustBeThisServer) {
  const std::string port = std::to_string(server_->port());
  // An empty string stands for a header that is left out altogether, not for one with an empty
  // value.
  struct Case {
    std::string host, origin;
    int status;
  } cases[] = {
      {"127.0.0.1:" + port, "", 200},
      {"localhost:" + port, "", 200},
      {"127.0.0.1:" + port, "http://127.0.0.1:" + port, 200},
      {"attacker.example:" + port, "", 403},   // DNS rebinding: a name that points here
      {"127.0.0.1", "", 403},                  // no port
      {"127.0.0.1:1", "", 403},
      {"", "", 403},
      {"127.0.0.1:" + port, "http://attacker.example", 403},
      {"127.0.0.1:" + port, "null", 403},
      {"127.0.0.1:" + port, "https://127.0.0.1:" + port, 403},
      {"127.0.0.1:" + port, "http://localhost:" + port, 403},
  };
  for (const Case &c : cases) {
    // The page needs no token but must still refuse a wrong Host or Origin, so both kinds of path
    // are tried.
    for (const char *path : {"/", "/api/table"}) {
      SCOPED_TRACE(c.host + " " + c.origin + " " + path);
      std::string request = std::string("GET ") + path + " HTTP/1.1\r\n";
      if (!c.host.empty()) request += "Host: " + c.host + "\r\n";
      if (!c.origin.empty()) request += "Origin: " + c.origin + "\r\n";
      // The token is right in all cases, so a 403 can only come from Host or Origin. The last case
      // shows that the two are compared with each other: localhost is accepted as a Host, yet not
      // as the Origin of a request sent to 127.0.0.1.
      request += "X-Titlefx-Token: " + server_->token() + "\r\nConnection: close\r\n\r\n";
      const std::string reply = RawRequest(server_->port(), request);
      EXPECT_EQ(StatusOf(reply), c.status);
      EXPECT_EQ(reply.find("Access-Control-Allow"), std::string::npos);
    }
  }
  // A preflight gets nothing that would let another site in.
  const std::string preflight = RawRequest(
      server_->port(), "OPTIONS /api/preview HTTP/1.1\r\nHost: " + Host() +
                           "\r\nOrigin: http://attacker.example\r\nAccess-Control-Request-Method: POST\r\n"
                           "Connection: close\r\n\r\n");
  EXPECT_EQ(StatusOf(preflight), 403);
  EXPECT_EQ(preflight.find("Access-Control-Allow"), std::string::npos);
}

TEST_F(DesignerServerTest, TableDescribesEverySetting) {
  auto r = Get("/api/table");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200);
  const json table = json::parse(r->body);
  // An ASSERT, because the loop below indexes both lists by the same number; it also pins the
  // order of the settings to that of kSettingsTable.
  ASSERT_EQ(table["settings"].size(), static_cast<size_t>(kSettingsCount));
  for (int i = 0; i < kSettingsCount; ++i) {
    const json &entry = table["settings"][i];
    SCOPED_TRACE(kSettingsTable[i].key);
    EXPECT_EQ(entry["key"], kSettingsTable[i].key);
    EXPECT_EQ(entry["description"], DescribeSetting(kSettingsTable[i]));
  }
  EXPECT_EQ(table["settings"][0]["kind"], "int");
  EXPECT_EQ(table["styles"].size(), 8u);
  // The fixture starts the server without a project, so there is nothing to preload.
  EXPECT_EQ(table["project"], json::object());
}

TEST_F(DesignerServerTest, InfoMarksFadeInHoldAndFadeOut) {
  struct Case {
    // The parts add up to the total: 35 + 80 + 35 = 150 frames in the first case and 10 + 10 + 10
    // = 30 in the second. The third sets neither speed nor hang and expects the same 150 frames
    // for each of its three pairs, starting at 0, 150 and 300, so 450 in all. The last has no
    // fades, and its hold fills all 155 frames.
    json settings;
    int frames;
    std::vector<std::array<int, 4>> segments;  // start, fade in, hold, fade out
  } cases[] = {
      {{{"speed", 0.5}, {"hang", 0.5}}, 150, {{0, 35, 80, 35}}},
      {{{"speed", 0}, {"hang", 0}}, 30, {{0, 10, 10, 10}}},
      {{{"style", 6}, {"pairs", json::array({json::array({"a", "b"}), json::array({"c", "d"}), json::array({"e", "f"})})}},
       450, {{0, 35, 80, 35}, {150, 35, 80, 35}, {300, 35, 80, 35}}},
      {{{"style", 4}}, 155, {{0, 0, 155, 0}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto r = Post("/api/info", c.settings);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const json info = json::parse(r->body);
    EXPECT_EQ(info["frames"], c.frames);
    // The number of segments has to match before the loop may index both lists.
    ASSERT_EQ(info["segments"].size(), c.segments.size());
    for (size_t i = 0; i < c.segments.size(); ++i) {
      const json &s = info["segments"][i];
      EXPECT_EQ(s["start"], c.segments[i][0]);
      EXPECT_EQ(s["fadeIn"], c.segments[i][1]);
      EXPECT_EQ(s["hold"], c.segments[i][2]);
      EXPECT_EQ(s["fadeOut"], c.segments[i][3]);
    }
  }
}

TEST_F(DesignerServerTest, SettingsAreRefusedAsAProjectFileRefusesThem) {
  // These cover a value out of range, a wrong type, an unknown key, a malformed colour, empty and
  // overlong texts, a size that is refused, and a document that is not an object.
  const json bad[] = {
      {{"speed", 2}},
      {{"style", "six"}},
      {{"colour", "#FFFFFF"}},
      {{"color", "red"}},
      {{"title", ""}, {"subtitle", ""}},
      {{"title", "a"}, {"pairs", {{"b", "c"}}}},
      {{"size", "10x10"}},
      {{"title", std::string(2000, 'x')}},
      json::array({1, 2}),
  };
  for (const json &settings : bad) {
    SCOPED_TRACE(settings.dump());
    // The message a project file with the same content gets, but for where it came from.
    const std::string path = dir_ + "/bad.json";
    WriteFile(path, settings.dump());
    // The expected message is not written out but obtained from the same two steps used for a
    // project file: reading it, then, if that succeeds, checking the settings as a whole. When a
    // message is reworded, this test need not change.
    Settings s;
    Status expected = ApplyProjectFile(path, &s);
    if (expected.ok()) expected = CheckSettings(s);
    ASSERT_FALSE(expected.ok());
    std::string message = expected.message;
    // The file's path at the start is cut off, since the server has no such file to name; the rest
    // must appear somewhere in its answer.
    if (message.rfind(path, 0) == 0) message = message.substr(path.size());
    for (const char *endpoint : {"/api/info", "/api/preview?frame=0", "/api/project"}) {
      SCOPED_TRACE(endpoint);
      auto r = Post(endpoint, settings);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 400);
      const std::string error = json::parse(r->body)["error"];
      EXPECT_NE(error.find(message), std::string::npos) << error << " / " << message;
    }
  }
}

TEST_F(DesignerServerTest, ProjectRoundTripsAsTheSettingsReadIt) {
  // json::array is spelled out because nlohmann turns a braced list of two-item lists that begin
  // with strings into an object: {{"One", "First"}} would become {"One": "First"}.
  const json project = {{"style", 6},
                        {"pairs", json::array({json::array({"One", "First"}), json::array({"Two", "Second"})})},
                        {"speed", 0.25},
                        {"font", "DejaVu Serif"}, {"color", "#ff8000"}, {"size", "1280x720"}};
  auto r = Post("/api/project", project);
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_NE(r->get_header_value("Content-Disposition").find("attachment"), std::string::npos);
  const json back = json::parse(r->body);
  EXPECT_EQ(back["pairs"], project["pairs"]);
  EXPECT_EQ(back["font"], "DejaVu Serif");
  // The colour comes back in capitals, so the answer is written from the settings as read and is
  // not an echo of the request.
  EXPECT_EQ(back["color"], "#FF8000");
  EXPECT_EQ(back["size"], "1280x720");
  // What comes back reads again to the same.
  auto again = Post("/api/project", back);
  ASSERT_TRUE(again);
  // One pass brings the project to its final form; a second must not change it any more.
  EXPECT_EQ(json::parse(again->body), back);
}

TEST_F(DesignerServerTest, FontsAndStylePictures) {
  auto fonts = Get("/api/fonts");
  ASSERT_TRUE(fonts);
  ASSERT_EQ(fonts->status, 200);
  const json families = json::parse(fonts->body)["families"];
  // The test relies on DejaVu Sans being installed on the machine that runs it.
  EXPECT_NE(std::find(families.begin(), families.end(), "DejaVu Sans"), families.end());

  std::vector<Image> pictures;
  for (int style = 1; style <= 8; ++style) {
    SCOPED_TRACE(style);
    auto r = Post("/api/style?style=" + std::to_string(style), {{"title", "Style"}, {"subtitle", "picture"}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "image/png");
    pictures.push_back(PreviewImage(r->body, "style" + std::to_string(style) + ".png"));
    EXPECT_EQ(pictures.back().width, 192);
    EXPECT_EQ(pictures.back().height, 108);
    // Only a rough sign that something light was drawn: more than 20 bright pixels in the whole
    // picture.
    EXPECT_GT(testing::CountBrighter(pictures.back(), 0, 0, 192, 108, 100), 20) << "no text drawn";
  }
  // The centred styles and the lower third put their texts in different places.
  EXPECT_NE(pictures[1].rgb, pictures[3].rgb);
  // 0 and 9 lie just outside the styles 1 to 8; the last two are not a number and an empty value.
  for (const char *bad : {"0", "9", "x", ""}) {
    auto r = Post(std::string("/api/style?style=") + bad, json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << bad;
  }
}

TEST_F(DesignerServerTest, ConcurrentPreviewsMatchTheCommandsFrames) {
  const json settings = {{"style", 6},
                         {"pairs", json::array({json::array({"Hello", "world"}), json::array({"Second", "pair"})})},
                         {"size", "640x360"},
                         {"font-size", 0.7}, {"color", "#FFCC00"}, {"background", "#203040"}};
  // Two pairs of 150 frames make 300. Frame 0 is the start, 20 lies in the first fade-in (frames 0
  // to 34), 75 in the hold (35 to 114), 150 opens the second pair and 299 is the last frame.
  const int frames[] = {0, 20, 75, 150, 200, 299};
  std::vector<Image> expected;
  // The command's frames are drawn one after another before any thread starts, as CommandFrame
  // reuses its project file.
  for (int f : frames) expected.push_back(CommandFrame(settings, f));
  // Many clients at once, each asking for every frame, in PNG and in raw RGBA.
  constexpr int kClients = 12;
  // Each thread writes only to the entries at its own index, so no lock is needed; the main thread
  // reads them after the joins.
  std::vector<std::string> failures(kClients);
  std::vector<std::vector<std::string>> pngs(kClients), rgbas(kClients), runs(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      // Each thread has its own client and so its own connection; through the shared client_ the
      // requests would not run side by side.
      httplib::Client client("127.0.0.1", server_->port());
      client.set_read_timeout(60, 0);
      for (int f : frames) {
        for (const char *format : {"png", "rgba", "rle"}) {
          auto r = client.Post(("/api/preview?frame=" + std::to_string(f) + "&format=" + format).c_str(), auth_,
                               settings.dump(), "application/json");
          if (!r || r->status != 200) {
            failures[c] += "frame " + std::to_string(f) + " " + format + ": " + (r ? r->body : "no answer") + "\n";
            // Nothing is stored for a failed request, so that list ends up shorter than the list
            // of frames and the size checks below stop the test before it indexes past the end.
            continue;
          }
          if (std::string(format) == "png") {
            pngs[c].push_back(r->body);
          } else if (std::string(format) == "rgba") {
            rgbas[c].push_back(r->body);
          } else {
            runs[c].push_back(r->body);
          }
        }
      }
    });
  }
  for (auto &t : threads) t.join();
  for (int c = 0; c < kClients; ++c) {
    SCOPED_TRACE(c);
    EXPECT_EQ(failures[c], "");
    ASSERT_EQ(pngs[c].size(), std::size(frames));
    ASSERT_EQ(rgbas[c].size(), std::size(frames));
    for (size_t i = 0; i < std::size(frames); ++i) {
      SCOPED_TRACE(frames[i]);
      const Image got = PreviewImage(pngs[c][i], "preview.png");
      ASSERT_EQ(got.width, 640);
      ASSERT_EQ(got.height, 360);
      // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both pictures, hundreds of
      // thousands of bytes, when they differ.
      EXPECT_TRUE(got.rgb == expected[i].rgb) << "the preview differs from titlefx render --frame";
      const std::string &rgba = rgbas[c][i];
      ASSERT_EQ(rgba.size(), 640u * 360 * 4);
      bool same = true;
      // The raw frame has four bytes a pixel and the picture read back has three, hence the two
      // strides: pixel 10 starts at byte 40 in one and at byte 30 in the other. The fourth byte
      // must be 255, fully opaque. The loop ends at the first difference.
      for (size_t p = 0; p < 640u * 360 && same; ++p) {
        same = static_cast<uint8_t>(rgba[p * 4]) == expected[i].rgb[p * 3] &&
               static_cast<uint8_t>(rgba[p * 4 + 1]) == expected[i].rgb[p * 3 + 1] &&
               static_cast<uint8_t>(rgba[p * 4 + 2]) == expected[i].rgb[p * 3 + 2] &&
               static_cast<uint8_t>(rgba[p * 4 + 3]) == 255;
      }
      EXPECT_TRUE(same) << "the raw frame differs from titlefx render --frame";
      ASSERT_EQ(runs[c].size(), std::size(frames));
      // The raw frame is 640 * 360 * 4 = 921600 bytes, so the runs must stay below 92160.
      EXPECT_LT(runs[c][i].size(), rgba.size() / 10) << "the runs hardly shrink a title over one colour";
      EXPECT_TRUE(UnpackRuns(runs[c][i], 640u * 360) == rgba) << "the runs differ from the raw frame";
    }
  }
  // Not every frame is the same picture: the comparison saw the effect move.
  EXPECT_NE(expected[0].rgb, expected[2].rgb);
}

TEST_F(DesignerServerTest, PreviewRefusesBadFramesAndFormats) {
  // With no timing given the title has 150 frames, so 149 is the last one and 150 the first to be
  // refused. 99999999999 does not fit in 32 bits and must be refused, not cut down to some other
  // frame.
  struct Case {
    std::string query;
    int status;
  } cases[] = {{"frame=149", 200}, {"frame=150", 400}, {"frame=-1", 400}, {"frame=abc", 400},
               {"frame=99999999999", 400}, {"frame=1&format=gif", 400}, {"frame=1&format=rgba", 200}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.query);
    auto r = Post("/api/preview?" + c.query, {{"size", "320x180"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
    if (c.status == 400) {
      EXPECT_TRUE(json::parse(r->body).contains("error"));
    }
  }
  // The frame would hold 8192 * 8192 = 67108864 pixels, 256 MiB as RGBA. The answer is 413 for its
  // size, not the 400 given for a malformed request.
  auto big = Post("/api/preview?frame=0", {{"size", "8192x8192"}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

TEST_F(DesignerServerTest, OversizedAndMalformedRequests) {
  const std::string token = server_->token();
  // Ends after a complete header line, so a case can add more headers; the empty line that closes
  // them is left to each case.
  const std::string head = "Host: " + Host() + "\r\nX-Titlefx-Token: " + token + "\r\nConnection: close\r\n";
  // The first body is 102400 bytes against the limit of 65536. The JSON body is exactly the 9
  // bytes it announces, so it is refused for its content and not for missing data.
  struct Case {
    const char *what;
    std::string request;
    int status;
  } cases[] = {
      {"body over the limit", "POST /api/info HTTP/1.1\r\n" + head + "Content-Type: application/json\r\nContent-Length: " +
                                  std::to_string(100 * 1024) + "\r\n\r\n" + std::string(100 * 1024, ' '),
       413},
      {"not JSON", "POST /api/info HTTP/1.1\r\n" + head + "Content-Length: 9\r\n\r\n{\"style\":", 400},
      {"garbage request line", "BLAH\r\n\r\n", 400},
      {"address too long", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n" + head + "\r\n", 414},
      {"header too long", "GET /api/table HTTP/1.1\r\n" + head + "X-Long: " + std::string(20000, 'b') + "\r\n\r\n", 400},
      {"unknown page", "GET /api/nothing HTTP/1.1\r\n" + head + "\r\n", 404},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string reply = RawRequest(server_->port(), c.request);
    // The reply is cut to 200 characters to keep the failure message readable.
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 200);
  }
  // The server still answers afterwards.
  auto r = Get("/api/table");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(DesignerServerTest, SlowClientIsDroppedWithoutHoldingTheServer) {
  // A client that opens a connection and sends half a request.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(server_->port()));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
  // There is no empty line at the end, so the headers are unfinished and the server has to go on
  // waiting for the rest.
  const std::string partial = "POST /api/info HTTP/1.1\r\nHost: " + Host() + "\r\n";
  ASSERT_GT(send(fd, partial.data(), partial.size(), MSG_NOSIGNAL), 0);
  // Others are answered meanwhile.
  auto r = Get("/api/table");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  // And the slow one is closed by the server once its time is up.
  timeval wait{15, 0};
  // Limits the recv below to 15 seconds, so the test fails instead of hanging if the server never
  // closes.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char buffer[256];
  const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
  // Zero is a plain close and a positive count an answer sent before closing; both are accepted. A
  // timeout gives -1.
  EXPECT_GE(n, 0) << "the server kept the connection open";
  close(fd);
}

TEST_F(DesignerServerTest, PathsStayUnderTheRoot) {
  WriteFile(root_ + "/inside.txt", "inside");
  WriteFile(dir_ + "/outside.txt", "the secret outside");
  ASSERT_EQ(mkdir((root_ + "/sub").c_str(), 0755), 0);
  // Three links: link.txt leads to a file outside the root, up to the folder above it, and
  // near.txt to a file inside. The last must work, so links are judged by where they lead and not
  // refused as such.
  ASSERT_EQ(symlink((dir_ + "/outside.txt").c_str(), (root_ + "/link.txt").c_str()), 0);
  ASSERT_EQ(symlink(dir_.c_str(), (root_ + "/up").c_str()), 0);
  ASSERT_EQ(symlink("inside.txt", (root_ + "/near.txt").c_str()), 0);
  // The status is what the path deserves as a clip; for a download, any refusal is expected as
  // 404. "sub/../inside.txt" is refused although it would end up inside the root.
  struct Case {
    std::string path;
    int status;
  } cases[] = {
      {"inside.txt", 200},           {"sub/../inside.txt", 400},  {"../outside.txt", 400},
      {"sub/../../outside.txt", 400}, {dir_ + "/outside.txt", 400}, {"link.txt", 400},
      {"up/outside.txt", 400},       {"near.txt", 200},           {"", 400},
      {"missing.txt", 400},          {"sub", 400},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.path);
    // Downloads.
    auto r = Get("/api/file?path=" + httplib::detail::encode_query_param(c.path));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status == 200 ? 200 : 404);
    if (c.status == 200) {
      EXPECT_EQ(r->body, "inside");
    } else {
      // The error text must not carry the content of the file outside either.
      EXPECT_EQ(r->body.find("the secret"), std::string::npos);
    }
    // Clips.
    auto clip = Post("/api/info", {{"input", c.path}});
    ASSERT_TRUE(clip);
    // For the accepted paths the answer is not checked, because inside.txt holds plain text and is
    // no clip.
    if (c.status != 200) {
      EXPECT_EQ(clip->status, 400) << clip->body;
    }
  }
  // Outputs.
  struct Out {
    std::string path;
    bool allowed;
  } outs[] = {{"../out.mp4", false}, {dir_ + "/out.mp4", false}, {"up/out.mp4", false}, {"link.txt", false},
              {"nofolder/out.mp4", false}, {"sub", false}, {"-", false}, {"still.png", false},
              {"notes.txt", false}};
  for (const Out &o : outs) {
    SCOPED_TRACE(o.path);
    auto r = Post("/api/render", {{"settings", json::object()}, {"output", o.path}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
  }
  // A render written to link.txt would have followed the link and replaced this file.
  EXPECT_EQ(ReadAll(dir_ + "/outside.txt"), "the secret outside");
  struct stat info {};
  EXPECT_NE(stat((dir_ + "/out.mp4").c_str(), &info), 0);
}

TEST_F(DesignerServerTest, RenderRunsBesidePreviewsAndDownloads) {
  // A long render is cancelled; meanwhile the server answers, and a second render is refused.
  const json longOne = {{"settings", {{"style", 6}, {"size", "320x180"}, {"speed", 1}, {"hang", 1},
                                      {"pairs", json(std::vector<json>(40, json::array({"a", "b"})))}}},
                        {"output", "long.mp4"}};
  auto started = Post("/api/render", longOne);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202) << started->body;
  auto second = Post("/api/render", {{"settings", json::object()}, {"output", "other.mp4"}});
  ASSERT_TRUE(second);
  // One render at a time: a second is answered with 409 and not put in a queue.
  EXPECT_EQ(second->status, 409);
  auto preview = Post("/api/preview?frame=10", {{"size", "320x180"}});
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->status, 200);
  auto cancelled = Post("/api/render/cancel", json::object());
  ASSERT_TRUE(cancelled);
  json state;
  // Cancelling takes effect some time after its request is answered, so the state is asked for up
  // to 600 times, 50 ms apart, about 30 seconds in all.
  for (int i = 0; i < 600; ++i) {
    state = json::parse(Get("/api/render")->body);
    if (state["state"] != "running") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(state["state"], "cancelled") << state.dump();
  // The root must still be empty here, which is why the renders folder is made only after this
  // check.
  EXPECT_EQ(testing::ListDir(root_), std::vector<std::string>{}) << "a cancelled render left files behind";

  // A short one to the end, then downloaded.
  ASSERT_EQ(mkdir((root_ + "/renders").c_str(), 0755), 0);
  // Speed 0 and hang 0 give the shortest title, 10 + 10 + 10 = 30 frames, which done and total
  // must both show at the end.
  state = Render({{"settings", {{"size", "320x180"}, {"speed", 0}, {"hang", 0}}}, {"output", "renders/short.mp4"}}, 60);
  ASSERT_EQ(state["state"], "done") << state.dump();
  EXPECT_EQ(state["done"], 30);
  EXPECT_EQ(state["total"], 30);
  const std::string file = ReadAll(root_ + "/renders/short.mp4");
  ASSERT_GT(file.size(), 100u);
  auto download = Get("/api/file?path=renders/short.mp4");
  ASSERT_TRUE(download);
  EXPECT_EQ(download->status, 200);
  EXPECT_TRUE(download->body == file);
  EXPECT_NE(download->get_header_value("Content-Disposition").find("short.mp4"), std::string::npos);

  // A render that fails says why.
  state = Render({{"settings", {{"size", "320x180"}, {"codec", "no-such-encoder"}}}, {"output", "bad.mp4"}}, 60);
  EXPECT_EQ(state["state"], "failed");
  EXPECT_FALSE(state.value("error", "").empty());
}

TEST_F(DesignerServerTest, StopCancelsARunningRender) {
  const json longOne = {{"settings", {{"style", 6}, {"size", "320x180"}, {"speed", 1}, {"hang", 1},
                                      {"pairs", json(std::vector<json>(40, json::array({"a", "b"})))}}},
                        {"output", "long.mp4"}};
  auto started = Post("/api/render", longOne);
  ASSERT_TRUE(started);
  ASSERT_EQ(started->status, 202);
  const auto before = std::chrono::steady_clock::now();
  // Stop is called while the render is still going. When it returns, the render must have ended
  // and its partial file be gone, since the folder is listed right after.
  server_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
  EXPECT_EQ(testing::ListDir(root_), std::vector<std::string>{});
  // After Stop the port no longer answers, so the result is empty. TearDown still destroys the
  // stopped server as usual.
  EXPECT_FALSE(client_->Get("/"));
}

// Previews wait a bounded time for one of a bounded number of slots.
class DesignerServerOneSlotTest : public DesignerServerTest {
 protected:
  void ConfigureOptions(DesignerOptions *options) override {
    // With one slot and no waiting time, a preview that finds the slot taken is turned away at
    // once with 503.
    options->previewSlots = 1;
    options->previewWaitMs = 0;
  }
};

TEST_F(DesignerServerOneSlotTest, BusyPreviewsAreTurnedAwayNotQueuedForever) {
  // All eight threads count into these, hence the atomics.
  std::atomic<int> ok{0}, busy{0}, other{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < 8; ++c) {
    threads.emplace_back([&] {
      httplib::Client client("127.0.0.1", server_->port());
      for (int i = 0; i < 5; ++i) {
        // A full HD frame takes longer to draw than a small one, which makes it more likely that
        // requests overlap.
        auto r = client.Post("/api/preview?frame=75", auth_, json{{"size", "1920x1080"}}.dump(), "application/json");
        if (r && r->status == 200) ++ok;
        else if (r && r->status == 503) ++busy;
        else ++other;
      }
    });
  }
  for (auto &t : threads) t.join();
  // At least one preview must get through. Nothing is asked of busy, because how many requests
  // overlap depends on how the threads are scheduled.
  EXPECT_GT(ok.load(), 0);
  EXPECT_EQ(other.load(), 0);
  // 8 clients with 5 requests each make 40, and each must be answered with either a frame or a
  // 503.
  EXPECT_EQ(ok + busy, 40);
}

}  // namespace
}  // namespace titlefx::studio

namespace titlefx::studio {
namespace {

TEST_F(DesignerServerTest, PreviewOverAClipUnderTheRoot) {
  const std::string clip = root_ + "/clip.mp4";
  // Six seconds of a single colour at 30 frames a second, made with the ffmpeg program, which has
  // to be on the path.
  const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=0x2080C0:s=320x180:r=30:d=6 -pix_fmt yuv420p '" +
                           clip + "'";
  ASSERT_EQ(std::system(make.c_str()), 0);
  const int frames[] = {0, 75};
  for (int f : frames) {
    SCOPED_TRACE(f);
    auto r = Post("/api/preview?frame=" + std::to_string(f), {{"input", "clip.mp4"}, {"at", 1}});
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const Image got = PreviewImage(r->body, "clip_preview.png");
    // The command gets the clip's full path, while the server above was given the path relative to
    // its root.
    const Image expected = CommandFrame({{"input", clip}, {"at", 1}}, f);
    ASSERT_EQ(got.width, 320);  // the clip's size
    EXPECT_TRUE(got.rgb == expected.rgb) << "the preview over the clip differs from titlefx render --frame";
    auto raw = Post("/api/preview?frame=" + std::to_string(f) + "&format=rgba", {{"input", "clip.mp4"}, {"at", 1}});
    auto packed = Post("/api/preview?frame=" + std::to_string(f) + "&format=rle", {{"input", "clip.mp4"}, {"at", 1}});
    ASSERT_TRUE(raw && packed);
    EXPECT_TRUE(UnpackRuns(packed->body, 320u * 180) == raw->body);
    // The clip's blue shows in the corner, under no text.
    EXPECT_GT(testing::CountNear(got, 0, 0, 20, 20, 0x20, 0x80, 0xC0, 12), 300);
  }
}

// `titlefx serve` as a user starts it: what it refuses before it listens.
TEST(DesignerServeCommandTest, RefusesBeforeListening) {
  char name[] = "/tmp/titlefx_serve_XXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  const std::string dir = name;
  ASSERT_EQ(mkdir((dir + "/root").c_str(), 0755), 0);
  // Not a real clip: its place outside the root has to be enough for the refusal, before anyone
  // tries to read it.
  WriteFile(dir + "/outside.mp4", "not a clip");
  WriteFile(dir + "/bad.json", "{\"speed\": 7}");
  WriteFile(dir + "/clip.json", "{\"input\": \"" + dir + "/outside.mp4\"}");
  // The message is a part of what must appear on standard error, so the wording around it can
  // change.
  struct Case {
    std::string args;
    std::string message;
  } cases[] = {
      {"--root '" + dir + "/root' --input '" + dir + "/outside.mp4'", "lies outside the root folder"},
      {"--root '" + dir + "/none'", "is not a folder"},
      {"--root '" + dir + "/root' --project '" + dir + "/bad.json'", "\"speed\" must be from 0 to 1 (got 7)"},
      {"--root '" + dir + "/root' --project '" + dir + "/clip.json'", "\"input\" " + dir + "/outside.mp4 lies outside"},
      {"--root '" + dir + "/root' --input '" + dir + "/missing.mp4'", "no such file"},
      {"--port 70000", "--port"},
      {"--root '" + dir + "/root' --bundle '" + dir + "/bad.json'", "bad.json"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.args);
    const std::string err = dir + "/err.txt";
    const std::string command = std::string("'") + TITLEFX_COMMAND + "' serve " + c.args + " >/dev/null 2>'" + err + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // A bundle that cannot be loaded gives exit status 1; the other cases, which are wrong
    // arguments or settings, give 2.
    EXPECT_EQ(WEXITSTATUS(status), c.args.find("--bundle") != std::string::npos ? 1 : 2);
    EXPECT_NE(ReadAll(err).find(c.message), std::string::npos) << ReadAll(err);
  }
  std::system(("rm -rf '" + dir + "'").c_str());
}

}  // namespace
}  // namespace titlefx::studio

namespace titlefx::studio {
namespace {

// `titlefx serve ARGS` in a child process, its standard output and error in files of a temporary
// folder (which may serve as its root); killed and reaped if a test ends before stopping it.
class ServeProcess {
 public:
  ServeProcess() {
    char name[] = "/tmp/titlefx_serve_XXXXXX";
    // If the folder cannot be made, dir_ stays empty and Start returns false, which the test then
    // reports.
    if (mkdtemp(name) != nullptr) dir_ = name;
  }
  ~ServeProcess() {
    if (pid_ > 0) {
      // SIGKILL cannot be caught or ignored, so the wait after it ends. The wait also collects the
      // child, which would otherwise stay behind as a zombie, and the folder is removed once
      // nothing writes in it.
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  // A copy would kill the same child and remove the same folder a second time.
  ServeProcess(const ServeProcess &) = delete;
  ServeProcess &operator=(const ServeProcess &) = delete;

  const std::string &dir() const { return dir_; }
  std::string Err() const { return ReadAll(dir_ + "/err.txt"); }

  bool Start(const std::vector<std::string> &args) {
    if (dir_.empty()) return false;
    std::vector<std::string> words = {TITLEFX_COMMAND, "serve"};
    words.insert(words.end(), args.begin(), args.end());
    pid_ = testing::StartProgram(words, dir_ + "/out.txt", dir_ + "/err.txt");
    return pid_ > 0;
  }

  // The address it prints once it listens (its signal handlers are in place by then); empty if
  // none came within 20 seconds.
  std::string Address() const {
    for (int i = 0; i < 400; ++i) {
      const std::string out = ReadAll(dir_ + "/out.txt");
      // The line is taken only when its newline is there, so a half-written address is never
      // returned.
      if (out.find('\n') != std::string::npos) return out.substr(0, out.find('\n'));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
  }

  // Sends `signal` and waits for the process to end; its wait status.
  int Stop(int signal) {
    int status = 0;
    // On failure the status is -1, for which WIFEXITED is false, so the caller's check fails.
    if (kill(pid_, signal) != 0 || waitpid(pid_, &status, 0) != pid_) status = -1;
    // The child has been collected and its number may be given to another process, so the
    // destructor must not signal it any more.
    pid_ = -1;
    return status;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
};

// `titlefx serve --listen` on another loopback address: a warning, the address printed, only
// that Host answered, and Ctrl-C stops it with status 130.
TEST(DesignerServeCommandTest, ListensWhereToldAndStopsOnCtrlC) {
  ServeProcess serve;
  ASSERT_TRUE(serve.Start({"--listen", "127.0.0.2", "--root", serve.dir()}));
  const std::string address = serve.Address();
  ASSERT_FALSE(address.empty()) << serve.Err();
  const std::string prefix = "http://127.0.0.2:";
  ASSERT_EQ(address.rfind(prefix, 0), 0u) << address;
  // atoi stops at the '/' after the port.
  const int port = std::atoi(address.c_str() + prefix.size());
  // The 7 is the length of "#token=".
  const std::string token = address.substr(address.find("#token=") + 7);
  EXPECT_NE(serve.Err().find("warning: listening on 127.0.0.2"), std::string::npos) << serve.Err();

  httplib::Client client("127.0.0.2", port);
  auto ok = client.Get("/api/table", {{"X-Titlefx-Token", token}});
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  auto wrongHost = client.Get("/api/table", {{"X-Titlefx-Token", token}, {"Host", "127.0.0.1:" + std::to_string(port)}});
  ASSERT_TRUE(wrongHost);
  EXPECT_EQ(wrongHost->status, 403);
  EXPECT_FALSE(httplib::Client("127.0.0.1", port).Get("/")) << "answered on an address it was not told";

  const int status = serve.Stop(SIGINT);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(serve.Err().find("stopped"), std::string::npos);
}

// Like every other command, serve stopped by signal N exits with 128 + N, after stopping the
// server in order.
TEST(DesignerServeCommandTest, ASignalStopsItWith128PlusItsNumber) {
  // The signal numbers are 2, 15 and 1, which gives 130, 143 and 129.
  const struct {
    int signal;
    int exitCode;
  } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
  for (const auto &c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    ServeProcess serve;
    ASSERT_TRUE(serve.Start({"--root", serve.dir()}));
    // The signal must not be sent before the address appears: without its handlers the process
    // would be killed by the signal, and WIFEXITED would be false.
    ASSERT_FALSE(serve.Address().empty()) << serve.Err();
    const int status = serve.Stop(c.signal);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode);
    EXPECT_NE(serve.Err().find("titlefx: stopped"), std::string::npos) << serve.Err();
  }
}

}  // namespace
}  // namespace titlefx::studio

namespace titlefx::studio {
namespace {

class DesignerServerUploadTest : public DesignerServerTest {
 protected:
  // 1 MiB for uploads, while the fixture's 64 KiB for other bodies stays in force.
  void ConfigureOptions(DesignerOptions *options) override { options->maxUploadBytes = 1 << 20; }
};

TEST_F(DesignerServerUploadTest, AClipUploadedUnderTheRootPlaysUnderTheTitle) {
  const std::string made = dir_ + "/made.mp4";
  ASSERT_EQ(std::system(("ffmpeg -v error -y -f lavfi -i color=c=0x2080C0:s=320x180:r=30:d=6 -pix_fmt yuv420p '" +
                         made + "'").c_str()),
            0);
  const std::string clip = ReadAll(made);
  ASSERT_GT(clip.size(), 0u);
  // The clip must fit under the limit, or the upload would be refused for its size and prove
  // nothing.
  ASSERT_LT(clip.size(), 1u << 20);
  // The clip is sent as plain bytes, so this goes through the client directly and not through
  // Post, which sends JSON.
  auto up = client_->Post("/api/upload?name=clip.mp4", auth_, clip, "application/octet-stream");
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 201) << up->body;
  EXPECT_EQ(json::parse(up->body)["path"], "clip.mp4");
  EXPECT_TRUE(ReadAll(root_ + "/clip.mp4") == clip);
  auto preview = Post("/api/preview?frame=10", {{"input", "clip.mp4"}});
  ASSERT_TRUE(preview);
  ASSERT_EQ(preview->status, 200) << preview->body;
  EXPECT_GT(testing::CountNear(PreviewImage(preview->body, "p.png"), 0, 0, 20, 20, 0x20, 0x80, 0xC0, 12), 300);

  // Each refusal has its own reason: a name already in use, a path that leaves the root, a folder
  // that does not exist, an empty name, an empty body, and a body one byte over the limit.
  struct Case {
    std::string name;
    std::string body;
    int status;
  } cases[] = {
      {"clip.mp4", "again", 409},                  // never over a file
      {"../up.mp4", "x", 400},
      {dir_ + "/up.mp4", "x", 400},
      {"missing/up.mp4", "x", 400},
      {"", "x", 400},
      {"empty.mp4", "", 400},
      {"big.mp4", std::string((1 << 20) + 1, 'x'), 413},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto r = client_->Post(("/api/upload?name=" + httplib::detail::encode_query_param(c.name)).c_str(), auth_, c.body,
                           "application/octet-stream");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status) << r->body;
  }
  EXPECT_EQ(testing::ListDir(root_), std::vector<std::string>{"clip.mp4"}) << "a refused upload left a file";
  EXPECT_TRUE(ReadAll(root_ + "/clip.mp4") == clip);
  // The upload's limit is not every request's: a settings body is held to its own.
  auto big = Post("/api/info", {{"title", std::string(100 * 1024, 'x')}});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
}

}  // namespace
}  // namespace titlefx::studio

namespace titlefx::studio {
namespace {

TEST(DesignerRunLengthTest, RunsUnpackToTheSamePixels) {
  // Makes one opaque grey pixel of each value: 7 becomes the bytes 7, 7, 7, 255.
  auto pixels = [](std::initializer_list<uint8_t> values) {
    std::string s;
    for (uint8_t v : values) s += std::string{static_cast<char>(v), static_cast<char>(v), static_cast<char>(v), '\xff'};
    return s;
  };
  std::string noise;
  // A fixed seed gives the same noise on each run, so a failure can be repeated. The
  // multiplication wraps around, which is well defined for unsigned numbers.
  uint32_t seed = 12345;
  for (int i = 0; i < 4000; ++i) {
    seed = seed * 1103515245u + 12345u;
    // 4000 bytes make 1000 pixels. Colour bytes take only the values 0 to 2, so equal neighbours
    // do turn up, and each fourth byte is an opaque alpha.
    noise.push_back(static_cast<char>(i % 4 == 3 ? 0xff : (seed >> 16) % 3));  // short repeats now and then
  }
  struct Case {
    const char *what;
    std::string rgba;
  } cases[] = {
      {"nothing", ""},
      {"one pixel", pixels({7})},
      {"two alike", pixels({7, 7})},
      {"three alike", pixels({7, 7, 7})},
      {"alternating", pixels({1, 2, 1, 2, 1, 2, 1})},
      {"literal then run then literal", pixels({1, 2, 3, 9, 9, 9, 9, 9, 4, 5, 5, 6})},
      {"run at the end", pixels({1, 2, 3, 3, 3})},
      {"noise", noise},
      {"a long flat frame", std::string(4 * 100000, '\0')},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string runs = RunLengthRgba(c.rgba);
    EXPECT_EQ(UnpackRuns(runs, c.rgba.size() / 4), c.rgba);
    // Never much larger than the pixels themselves.
    EXPECT_LE(runs.size(), c.rgba.size() + 4 * (c.rgba.size() / 4 / 2 + 1));
  }
  // 100000 equal pixels take one head and one pixel, 8 bytes in place of 400000.
  EXPECT_EQ(RunLengthRgba(std::string(4 * 100000, '\0')).size(), 8u);
}

}  // namespace
}  // namespace titlefx::studio
