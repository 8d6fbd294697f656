// Kdenlive's descriptions of the frei0r plug-ins (cmake/package/kdenlive): each is well-formed XML
// that names the plug-in as MLT does, and describes every parameter the plug-in declares through
// frei0r's own f0r_get_param_info, no other, with the plug-in's own default, a range that is the
// plug-in's, and a name a person can read. Every choice of a list is one the plug-in keeps.
#include <dlfcn.h>
#include <frei0r.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace titlefx::packagetest {
namespace {

// Both folders are macros set by the build: the descriptions are read from the source tree, the
// plug-ins from the folder they were built into.
const std::string kSourceDir = TITLEFX_TEST_SOURCE_DIR;
const std::string kFrei0rDir = TITLEFX_TEST_FREI0R_DIR;

// The plug-in as a frei0r host sees it.
class Plugin {
 public:
  // Loads the library and looks up its entry points by name. A failure at any step leaves handle_
  // null, which makes ok() false and leaves the destructor nothing to undo.
  explicit Plugin(const std::string &path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return;
    init_ = reinterpret_cast<int (*)()>(dlsym(handle_, "f0r_init"));
    deinit_ = reinterpret_cast<void (*)()>(dlsym(handle_, "f0r_deinit"));
    pluginInfo_ = reinterpret_cast<void (*)(f0r_plugin_info_t *)>(dlsym(handle_, "f0r_get_plugin_info"));
    paramInfo_ = reinterpret_cast<void (*)(f0r_param_info_t *, int)>(dlsym(handle_, "f0r_get_param_info"));
    construct_ = reinterpret_cast<f0r_instance_t (*)(unsigned, unsigned)>(dlsym(handle_, "f0r_construct"));
    destruct_ = reinterpret_cast<void (*)(f0r_instance_t)>(dlsym(handle_, "f0r_destruct"));
    get_ = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(handle_, "f0r_get_param_value"));
    set_ = reinterpret_cast<void (*)(f0r_instance_t, f0r_param_t, int)>(dlsym(handle_, "f0r_set_param_value"));
    // The order matters: init_() comes last in the chain, so it is called only once every pointer
    // is known to be set. If it does not return 1, the library is closed here and deinit_ is not
    // called.
    if (init_ == nullptr || deinit_ == nullptr || pluginInfo_ == nullptr || paramInfo_ == nullptr ||
        construct_ == nullptr || destruct_ == nullptr || get_ == nullptr || set_ == nullptr || init_() != 1) {
      dlclose(handle_);
      handle_ = nullptr;
      return;
    }
    pluginInfo_(&info_);
    // No frame is drawn; the instance exists so that parameter values can be read and set, and a
    // fresh one still holds the plug-in's defaults.
    instance_ = construct_(320, 180);
  }
  // The instance goes first, then deinit_, then the library, because both function pointers lead
  // into code that dlclose may unmap.
  ~Plugin() {
    if (instance_ != nullptr) destruct_(instance_);
    if (handle_ != nullptr) {
      deinit_();
      dlclose(handle_);
    }
  }
  // A copy would hold the same handle and instance, and the two destructors would release them
  // twice.
  Plugin(const Plugin &) = delete;
  Plugin &operator=(const Plugin &) = delete;

  bool ok() const { return handle_ != nullptr && instance_ != nullptr; }
  const f0r_plugin_info_t &info() const { return info_; }
  // Keyed by name, so two parameters with one name collapse into a single entry and a nameless one
  // is dropped. The map is then smaller than num_params, which the test checks for.
  std::map<std::string, std::pair<int, int>> Params() const {  // name -> (index, type)
    std::map<std::string, std::pair<int, int>> params;
    for (int i = 0; i < info_.num_params; ++i) {
      f0r_param_info_t p{};
      paramInfo_(&p, i);
      if (p.name != nullptr) params[p.name] = {i, p.type};
    }
    return params;
  }
  // Serves booleans as well, since frei0r passes those as doubles too. The starting -1 lies
  // outside 0 to 1, so a plug-in that writes nothing cannot match a valid default.
  double GetDouble(int index) const {
    double value = -1;
    get_(instance_, &value, index);
    return value;
  }
  f0r_param_color_t GetColor(int index) const {
    // A channel left at -1 becomes -256 in EightBits, which equals no parsed channel of 0 to 255.
    f0r_param_color_t value{-1, -1, -1};
    get_(instance_, &value, index);
    return value;
  }
  // A frei0r string parameter is passed as the address of a char pointer, which the plug-in fills
  // in. The text is copied into the returned string at once, so the caller's value does not change
  // with a later SetString.
  std::string GetString(int index) const {
    const char *value = nullptr;
    get_(instance_, &value, index);
    return value != nullptr ? value : "(null)";
  }
  void SetString(int index, const std::string &text) {
    const char *value = text.c_str();
    set_(instance_, &value, index);
  }

 private:
  void *handle_ = nullptr;
  int (*init_)() = nullptr;
  void (*deinit_)() = nullptr;
  void (*pluginInfo_)(f0r_plugin_info_t *) = nullptr;
  void (*paramInfo_)(f0r_param_info_t *, int) = nullptr;
  f0r_instance_t (*construct_)(unsigned, unsigned) = nullptr;
  void (*destruct_)(f0r_instance_t) = nullptr;
  void (*get_)(f0r_instance_t, f0r_param_t, int) = nullptr;
  void (*set_)(f0r_instance_t, f0r_param_t, int) = nullptr;
  f0r_plugin_info_t info_{};
  f0r_instance_t instance_ = nullptr;
};

// A missing attribute and an empty one both give "", and only `present` tells them apart.
// xmlGetProp returns an allocated copy, so it is freed once its text has been taken.
std::string Attribute(xmlNode *node, const char *name, bool *present = nullptr) {
  xmlChar *value = xmlGetProp(node, reinterpret_cast<const xmlChar *>(name));
  if (present != nullptr) *present = value != nullptr;
  std::string text = value != nullptr ? reinterpret_cast<const char *>(value) : "";
  xmlFree(value);
  return text;
}

// Looks at direct children only and takes the first match, so asking the root for its "name" does
// not pick up the name inside a parameter. Without such a child the result is "".
std::string ChildText(xmlNode *node, const char *name) {
  for (xmlNode *c = node->children; c != nullptr; c = c->next) {
    if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, reinterpret_cast<const xmlChar *>(name)) == 0) {
      xmlChar *text = xmlNodeGetContent(c);
      std::string s = text != nullptr ? reinterpret_cast<const char *>(text) : "";
      xmlFree(text);
      return s;
    }
  }
  return "";
}

// An empty part between two separators is kept, but one after the last is not: "a;;b" gives three
// parts, "a;b;" gives two, and an empty text gives none.
std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// The whole text has to be a number: "0.5x" leaves `end` on the x and fails. The failure is not
// fatal, so the caller goes on with whatever strtod made of it, 0 for an empty text.
double Number(const std::string &text) {
  char *end = nullptr;
  double v = std::strtod(text.c_str(), &end);
  EXPECT_TRUE(!text.empty() && end != nullptr && *end == '\0') << "\"" << text << "\" is not a number";
  return v;
}

// Kdenlive's colours: 0xRRGGBBAA or #RRGGBB. The channels as the plug-in keeps them (16 bits, of
// which the picture gets the upper 8).
bool ParseColor(const std::string &text, int rgb[3]) {
  std::string hex;
  // Skips the "0x" and drops the alpha: 0x11223344 gives "112233".
  if (text.size() == 10 && text.rfind("0x", 0) == 0) hex = text.substr(2, 6);
  if (text.size() == 7 && text[0] == '#') hex = text.substr(1, 6);
  // A text in neither form leaves hex empty and is refused here, before rgb is written.
  if (hex.size() != 6 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
  for (int i = 0; i < 3; ++i) rgb[i] = static_cast<int>(std::strtol(hex.substr(i * 2, 2).c_str(), nullptr, 16));
  return true;
}
// Rounds to 16 bits, then keeps the upper byte: 0.5 gives 32767.5, rounded to 32768, and shifted
// right by 8 that is 128; 1.0 gives 65535 and so 255.
int EightBits(float channel) { return static_cast<int>(std::lround(static_cast<double>(channel) * 65535.0)) >> 8; }

struct Description {
  const char *file;    // under cmake/package/kdenlive
  const char *plugin;  // under the frei0r folder
  const char *root;    // Kdenlive's element: an effect for a filter, a generator for a source
};

const Description kDescriptions[] = {
    {"effects/frei0r_titlefx.xml", "titlefx.so", "effect"},
    {"generators/frei0r_titlefx_src.xml", "titlefx_src.so", "generator"},
};

// The widgets Kdenlive offers for each frei0r type.
const std::map<int, std::set<std::string>> kWidgets = {
    {F0R_PARAM_BOOL, {"bool", "fixed"}},
    {F0R_PARAM_DOUBLE, {"constant", "double", "animated", "fixed"}},
    {F0R_PARAM_COLOR, {"color", "fixed"}},
    {F0R_PARAM_STRING, {"keywords", "fontfamily", "list", "constant", "url", "fixed"}},
};

// Matches in both directions: the walk over the XML catches parameters described but not declared,
// and the loop at the end catches those declared but not described.
TEST(KdenliveDescriptionsTest, DescribeEveryParameterAsThePluginDeclaresIt) {
  for (const Description &d : kDescriptions) {
    SCOPED_TRACE(d.file);
    const std::string path = kSourceDir + "/cmake/package/kdenlive/" + d.file;
    xmlDoc *doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOWARNING);
    ASSERT_NE(doc, nullptr) << path << " is not well-formed XML";
    // A failing ASSERT returns from the test at once, so the document needs an owner that frees it
    // on every way out.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc *)> docOwner(doc, xmlFreeDoc);
    Plugin plugin(kFrei0rDir + "/" + d.plugin);
    ASSERT_TRUE(plugin.ok()) << d.plugin << " does not load as a frei0r plug-in: " << dlerror();

    xmlNode *root = xmlDocGetRootElement(doc);
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char *>(root->name), d.root);
    const std::string service = std::string("frei0r.") + plugin.info().name;
    EXPECT_EQ(Attribute(root, "tag"), service) << "MLT's name of the service";
    EXPECT_EQ(Attribute(root, "id"), service);
    EXPECT_FALSE(ChildText(root, "name").empty());
    EXPECT_FALSE(ChildText(root, "description").empty());

    const auto declared = plugin.Params();
    // Fails if two parameters share a name or one has none, since either would let a parameter
    // escape the checks below.
    ASSERT_EQ(declared.size(), static_cast<size_t>(plugin.info().num_params));
    std::set<std::string> described;
    // The root's children also include whitespace text and elements such as the name and
    // description, which are skipped.
    for (xmlNode *p = root->children; p != nullptr; p = p->next) {
      if (p->type != XML_ELEMENT_NODE || xmlStrcmp(p->name, BAD_CAST "parameter") != 0) continue;
      const std::string name = Attribute(p, "name");
      SCOPED_TRACE("parameter " + name);
      EXPECT_TRUE(described.insert(name).second) << "described twice";
      auto it = declared.find(name);
      ASSERT_NE(it, declared.end()) << "the plug-in declares no such parameter";
      const auto [index, type] = it->second;
      const std::string widget = Attribute(p, "type");
      // Must be fatal: kWidgets.at(type) on the next line would throw for a type the table lacks.
      ASSERT_TRUE(kWidgets.count(type)) << "frei0r type " << type;
      EXPECT_TRUE(kWidgets.at(type).count(widget)) << "widget " << widget << " for frei0r type " << type;
      const std::string readable = ChildText(p, "name");
      EXPECT_FALSE(readable.empty()) << "no name for people";
      EXPECT_TRUE(!readable.empty() && std::isupper(static_cast<unsigned char>(readable[0]))) << readable;
      bool hasDefault = false;
      // An empty default is a legitimate value for a string parameter, so presence is asked for
      // separately from the text.
      const std::string def = Attribute(p, "default", &hasDefault);
      ASSERT_TRUE(hasDefault) << "no default";

      switch (type) {
        case F0R_PARAM_BOOL:
          EXPECT_TRUE(def == "0" || def == "1") << def;
          EXPECT_EQ(Number(def), plugin.GetDouble(index));
          break;
        case F0R_PARAM_DOUBLE: {
          bool hasFactor = false;
          const std::string factorText = Attribute(p, "factor", &hasFactor);
          const double factor = hasFactor ? Number(factorText) : 1.0;
          // The default is written on the plug-in's own scale and is not divided, while min and
          // max are on the shown scale. With a factor of 100, a default of 0.5 goes with a max of
          // 100, and 100 / 100 gives the expected 1.
          EXPECT_DOUBLE_EQ(Number(def), plugin.GetDouble(index));
          // frei0r's doubles run from 0 to 1; Kdenlive shows them times the factor.
          EXPECT_DOUBLE_EQ(Number(Attribute(p, "min")) / factor, 0.0);
          EXPECT_DOUBLE_EQ(Number(Attribute(p, "max")) / factor, 1.0);
          break;
        }
        case F0R_PARAM_COLOR: {
          int rgb[3];
          ASSERT_TRUE(ParseColor(def, rgb)) << def;
          f0r_param_color_t c = plugin.GetColor(index);
          EXPECT_EQ(rgb[0], EightBits(c.r)) << def;
          EXPECT_EQ(rgb[1], EightBits(c.g)) << def;
          EXPECT_EQ(rgb[2], EightBits(c.b)) << def;
          break;
        }
        case F0R_PARAM_STRING: {
          // Read before the list check sets anything, so this is still the plug-in's default.
          const std::string own = plugin.GetString(index);
          if (widget == "constant") {
            // Compared as numbers, so that "1" and "1.0" count as the same default.
            EXPECT_DOUBLE_EQ(Number(def), Number(own));
            EXPECT_LE(Number(Attribute(p, "min")), Number(def));
            EXPECT_GE(Number(Attribute(p, "max")), Number(def));
          } else {
            EXPECT_EQ(def, own);
          }
          if (widget == "list") {
            // The two lists use different separators, semicolons for the values and commas for the
            // shown names.
            const std::vector<std::string> values = Split(Attribute(p, "paramlist"), ';');
            const std::vector<std::string> shown = Split(ChildText(p, "paramlistdisplay"), ',');
            EXPECT_EQ(values.size(), shown.size()) << "a shown name for every value";
            EXPECT_NE(std::find(values.begin(), values.end(), def), values.end()) << "the default is a choice";
            // Each choice is kept as given: none is one the plug-in refuses.
            for (const std::string &v : values) {
              // Setting and reading back shows a refusal, because the plug-in would then return
              // something other than the choice just given.
              plugin.SetString(index, v);
              EXPECT_EQ(plugin.GetString(index), v) << "the plug-in refused " << v;
            }
            // Puts the default back, so the parameters still to come are compared against an
            // instance in its initial state.
            plugin.SetString(index, own);
          }
          break;
        }
      }
    }
    // These checks are not fatal, so one run names every parameter the description leaves out.
    for (const auto &[name, what] : declared) {
      EXPECT_TRUE(described.count(name)) << "parameter " << name << " of " << d.plugin << " is not described in "
                                         << d.file;
    }
  }
}

}  // namespace
}  // namespace titlefx::packagetest
