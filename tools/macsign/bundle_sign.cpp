/*
 * Signs an application bundle in place, in the order in which the hashes depend on each other.
 * sign_bundle walks Contents/, picks a rule for each path and fills two sorted maps of seal
 * entries, signing nested programs on the way because their cdhashes go into the seal.
 * resource_seal turns the maps and both rule tables into a property list, and the main executable
 * comes last because its signature holds the hashes of that list and of Info.plist. An exception
 * part way leaves the files signed so far changed on disk.
 */
#include "bundle_sign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>

#include "macho_sign.h"

namespace orvane::macsign {
namespace {

namespace fs = std::filesystem;

// One resource rule: a pattern on the path below Contents/ and what a match means. The highest
// weight among the matching rules wins.
struct Rule {
  // A POSIX extended expression that is searched for, not matched against the whole path, so the
  // anchors matter: "^Resources/" covers everything below that folder.
  const char* pattern;
  bool plain = false;  // written as <true/>: weight 1, nothing else
  // The tables fill these by position, so their order must stay. An omitted path gets no entry in
  // the seal; a nested one is a place for code, whose files are signed on their own.
  bool optional = false, omit = false, nested = false;
  int weight = 1;
};

// The signing tool's default rules for an application bundle: `rules` for old systems and
// `rules2`, which macOS 12 and later read.
const std::vector<Rule> RULES = {
    {"^Resources/", true},
    {"^Resources/.*\\.lproj/", false, true, false, false, 1000},
    {"^Resources/.*\\.lproj/locversion.plist$", false, false, true, false, 1100},
    {"^Resources/Base\\.lproj/", false, false, false, false, 1010},
    {"^version.plist$", true},
};
// Resources/en.lproj/locversion.plist matches rules of weight 1, 20, 1000 and 1100, so the last
// wins and the file is omitted. Files directly in Contents/ match the nested rule of weight 10;
// Info.plist and PkgInfo escape being treated as code only through their own rules of weight 20.
const std::vector<Rule> RULES2 = {
    {"^.*", true},
    {"^[^/]+$", false, false, false, true, 10},
    {"^(Frameworks|SharedFrameworks|PlugIns|Plug-ins|XPCServices|Helpers|MacOS|Library/"
     "(Automator|Spotlight|LoginItems))/",
     false, false, false, true, 10},
    {".*\\.dSYM($|/)", false, false, false, false, 11},
    {"^(.*/)?\\.DS_Store$", false, false, true, false, 2000},
    {"^Info\\.plist$", false, false, true, false, 20},
    {"^version\\.plist$", false, false, false, false, 20},
    {"^embedded\\.provisionprofile$", false, false, false, false, 20},
    {"^PkgInfo$", false, false, true, false, 20},
    {"^Resources/", false, false, false, false, 20},
    {"^Resources/.*\\.lproj/", false, true, false, false, 1000},
    {"^Resources/Base\\.lproj/", false, false, false, false, 1010},
    {"^Resources/.*\\.lproj/locversion.plist$", false, false, true, false, 1100},
};

// Only a strictly higher weight replaces the best so far, so the earlier rule wins a tie. The
// result is null when nothing matches: RULES has no rule for MacOS/helper, whereas the first
// pattern of RULES2 matches every path.
const Rule* rule_for(const std::vector<Rule>& rules, const std::string& path) {
  const Rule* best = nullptr;
  for (const Rule& r : rules) {
    if (std::regex_search(path, std::regex(r.pattern, std::regex::extended)) &&
        (!best || r.weight > best->weight)) {
      best = &r;
    }
  }
  return best;
}

Bytes read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw SignError(p.string() + ": cannot be read");
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const Bytes& b) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);  // keeps the file's mode
  out.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  // Flushing first brings out errors of buffered bytes, and a failed open or write has left the
  // stream in its failed state, so this one test covers them all.
  if (!out.flush()) throw SignError(p.string() + ": cannot be written");
}

// A string value of Info.plist (XML form); empty when the key is not there.
std::string plist_string(const std::string& xml, const std::string& key) {
  // The key enters the expression unescaped and must hold no special characters. An empty value
  // gives the same result as a missing key, and sign_bundle refuses both.
  const std::regex re("<key>" + key + "</key>\\s*<string>([^<]*)</string>");
  std::smatch m;
  return std::regex_search(xml, m, re) ? m[1].str() : "";
}

// Quotes stay as they are, which is enough for element text but not for an attribute's value.
std::string xml_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
  }
  return out;
}

std::string base64(const std::uint8_t* data, std::size_t size) {
  // EVP_EncodeBlock writes four characters for every three bytes begun, then a NUL that needs room
  // too and is cut off by the resize. A 20-byte hash takes 29 characters here and leaves 28.
  std::string out(4 * ((size + 2) / 3) + 1, '\0');
  out.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, int(size)));
  return out;
}

// A small XML property-list writer: dictionaries keep their keys sorted, as the system's own.
struct Plist {
  std::string text;
  void line(int depth, const std::string& s) { text += std::string(depth, '\t') + s + "\n"; }
  void key(int depth, const std::string& k) { line(depth, "<key>" + xml_text(k) + "</key>"); }
  void data(int depth, const std::uint8_t* d, std::size_t n) {
    line(depth, "<data>");
    line(depth, base64(d, n));
    line(depth, "</data>");
  }
};

void write_rules(Plist& p, const std::vector<Rule>& rules) {
  std::map<std::string, const Rule*> sorted;
  // The map sorts by pattern and points into `rules`, which must outlive it. Of two rules with the
  // same pattern only the later would be written.
  for (const Rule& r : rules) sorted[r.pattern] = &r;
  p.line(1, "<dict>");
  for (const auto& [pattern, r] : sorted) {
    p.key(2, pattern);
    if (r->plain) {
      p.line(2, "<true/>");
      continue;
    }
    p.line(2, "<dict>");
    // The comma keeps both calls under the one condition. The keys are written in alphabetical
    // order by hand, as nothing in Plist sorts them.
    if (r->nested) p.key(3, "nested"), p.line(3, "<true/>");
    if (r->omit) p.key(3, "omit"), p.line(3, "<true/>");
    if (r->optional) p.key(3, "optional"), p.line(3, "<true/>");
    p.key(3, "weight");
    p.line(3, "<real>" + std::to_string(r->weight) + "</real>");
    p.line(2, "</dict>");
  }
  p.line(1, "</dict>");
}

// What the seal holds for one path below Contents/.
struct Entry {
  // The kind decides which fields resource_seal reads: the hashes and `optional` for a file,
  // `target` for a link, `cdhash` and `requirement` for code.
  enum Kind { file, link, code } kind = file;
  bool optional = false;
  std::array<std::uint8_t, 20> sha1{};
  Sha256 sha256{};
  std::string target;       // link
  CdHash cdhash{};          // code: the Apple-silicon slice's
  std::string requirement;  // code: admits each slice's cdhash
};

std::string requirement_of(std::vector<SliceSigned> slices) {
  // Apple silicon's slice first (the signing host's own), then the others by CPU type.
  std::stable_sort(slices.begin(), slices.end(), [](const auto& a, const auto& b) {
    // When just one of the two is arm64 it goes first; otherwise the CPU type decides. By number
    // alone x86_64 (0x01000007) would come before arm64 (0x0100000c).
    return (a.arch == "arm64") != (b.arch == "arm64") ? a.arch == "arm64" : a.cputype < b.cputype;
  });
  std::string r;
  for (const SliceSigned& s : slices) {
    // Joined with "or", so a universal program satisfies the requirement with whichever slice is
    // running.
    r += (r.empty() ? "" : " or ") + std::string("cdhash H\"") + hex(s.cdhash.data(), 20) + "\"";
  }
  return r;
}

std::string resource_seal(const std::map<std::string, Entry>& files,
                          const std::map<std::string, Entry>& files2) {
  Plist p;
  p.text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST "
      "1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n<plist version=\"1.0\">\n";
  p.line(0, "<dict>");
  p.key(1, "files");
  p.line(1, "<dict>");
  for (const auto& [path, e] : files) {
    p.key(2, path);
    // The older list holds a bare SHA-1; only an optional file needs the dictionary form.
    if (!e.optional) {
      p.data(2, e.sha1.data(), 20);
      continue;
    }
    p.line(2, "<dict>");
    p.key(3, "hash"), p.data(3, e.sha1.data(), 20);
    p.key(3, "optional"), p.line(3, "<true/>");
    p.line(2, "</dict>");
  }
  p.line(1, "</dict>");
  p.key(1, "files2");
  p.line(1, "<dict>");
  for (const auto& [path, e] : files2) {
    p.key(2, path);
    p.line(2, "<dict>");
    if (e.kind == Entry::code) {
      p.key(3, "cdhash"), p.data(3, e.cdhash.data(), 20);
      p.key(3, "requirement"), p.line(3, "<string>" + xml_text(e.requirement) + "</string>");
    } else if (e.kind == Entry::link) {
      p.key(3, "symlink"), p.line(3, "<string>" + xml_text(e.target) + "</string>");
    } else {
      p.key(3, "hash2"), p.data(3, e.sha256.data(), 32);
      if (e.optional) p.key(3, "optional"), p.line(3, "<true/>");
    }
    p.line(2, "</dict>");
  }
  p.line(1, "</dict>");
  p.key(1, "rules");
  write_rules(p, RULES);
  p.key(1, "rules2");
  write_rules(p, RULES2);
  p.line(0, "</dict>");
  p.line(0, "</plist>");
  return p.text;
}

// Every path below `contents`, relative to it, in order; links are not followed.
std::vector<std::string> paths_below(const fs::path& contents) {
  // The list is complete before the caller rewrites any file, so signing cannot disturb the walk.
  // Paths use forward slashes, which the rules' patterns expect.
  std::vector<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(contents); it != fs::end(it); ++it) {
    paths.push_back(it->path().lexically_relative(contents).generic_string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

// A program in a place for code, signed on its own; its seal admits each slice's cdhash.
Entry nested_code(const fs::path& path) {
  Bytes code = read_file(path);
  if (!is_macho(code)) {
    throw SignError(path.string() + ": in a place for code, but not a Mach-O program");
  }
  Entry e;
  try {
    // The identifier is worked out from the bytes before they are signed. The empty Bound means
    // that a nested program binds neither an Info.plist nor a resource seal.
    const auto slices = sign_macho(code, nested_identifier(path.filename(), code), {});
    write_file(path, code);
    e.kind = Entry::code;
    e.requirement = requirement_of(slices);
    // The first slice serves as the fallback for a program without an arm64 slice.
    e.cdhash = slices.front().cdhash;
    for (const auto& s : slices) {
      if (s.arch == "arm64") e.cdhash = s.cdhash;
    }
  } catch (const SignError& error) {
    // Errors from the Mach-O code do not name the file, so the path is put in front here.
    throw SignError(path.string() + ": " + error.what());
  }
  return e;
}

}  // namespace

std::vector<std::string> sign_bundle(const fs::path& app) {
  const fs::path contents = app / "Contents";
  std::vector<std::string> log;
  for (const auto& e : fs::directory_iterator(app)) {
    if (e.path().filename() != "Contents") {
      throw SignError(e.path().string() + ": beside Contents/, where nothing can be sealed");
    }
  }
  const Bytes info = read_file(contents / "Info.plist");
  const std::string info_text(info.begin(), info.end());
  const std::string executable = plist_string(info_text, "CFBundleExecutable");
  const std::string identifier = plist_string(info_text, "CFBundleIdentifier");
  if (executable.empty() || identifier.empty()) {
    throw SignError((contents / "Info.plist").string() +
                    ": no CFBundleExecutable or CFBundleIdentifier (an XML plist is needed)");
  }
  const std::string main_rel = "MacOS/" + executable;
  // Must come before the walk: the catch-all rule would otherwise put the old CodeResources into
  // the new seal.
  fs::remove_all(contents / "_CodeSignature");

  std::map<std::string, Entry> files, files2;
  for (const std::string& rel : paths_below(contents)) {
    const fs::path path = contents / rel;
    const auto status = fs::symlink_status(path);
    if (fs::is_directory(status)) {
      // The added slash lets the folder itself match the patterns for code places: "MacOS/" does,
      // "MacOS" would not. It also keeps top-level folders from matching the nested rule for
      // single names.
      const Rule* r = rule_for(RULES2, rel + "/");
      // In a code place a dot in a folder's name is taken as the sign of a bundle:
      // Frameworks/Foo.framework is refused, while Frameworks/Foo is entered and its files are
      // signed one by one.
      if (r && r->nested && fs::path(rel).filename().string().find('.') != std::string::npos) {
        throw SignError(path.string() + ": a nested bundle, which this signer does not seal");
      }
      continue;
    }
    // The main executable cannot have an entry, since its signature will contain the seal's own
    // hash.
    if (rel == main_rel || rel == "CodeResources" || rel.rfind("_MASReceipt/", 0) == 0) continue;
    const Rule* r = rule_for(RULES2, rel);
    if (!r || r->omit) continue;
    Entry e;
    // Tested before `nested`, so a link in a place for code is sealed by its target text and the
    // program behind it is not signed through it.
    if (fs::is_symlink(status)) {
      e.kind = Entry::link;
      e.target = fs::read_symlink(path).string();
    } else if (!fs::is_regular_file(status)) {
      throw SignError(path.string() + ": neither a file, a folder nor a link");
    } else if (r->nested) {
      e = nested_code(path);
      log.push_back("signed " + rel);
    } else {
      const Bytes bytes = read_file(path);
      e.sha256 = sha256(bytes);
      e.sha1 = sha1(bytes.data(), bytes.size());
      e.optional = r->optional;
      const Rule* v1 = rule_for(RULES, rel);
      if (v1 && !v1->omit) {
        // The older list has its own idea of what is optional, hence the copy. Links and nested
        // code never reach this list.
        Entry old = e;
        old.optional = v1->optional;
        files[rel] = old;
      }
    }
    files2[rel] = e;
  }

  fs::create_directory(contents / "_CodeSignature");
  // The same string is written to disk and hashed below, so the bound hash matches the file byte
  // for byte.
  const std::string seal = resource_seal(files, files2);
  write_file(contents / "_CodeSignature/CodeResources", Bytes(seal.begin(), seal.end()));
  log.push_back("sealed " + std::to_string(files2.size()) +
                " files in _CodeSignature/CodeResources");

  const fs::path main_path = contents / main_rel;
  if (!fs::is_regular_file(fs::symlink_status(main_path))) {
    throw SignError(main_path.string() + ": CFBundleExecutable is not a file in Contents/MacOS");
  }
  Bytes code = read_file(main_path);
  try {
    // The Info.plist bytes read at the start are still those on disk, because its rule omits it
    // and the walk leaves it alone.
    sign_macho(
        code, identifier,
        {sha256(info), sha256(reinterpret_cast<const std::uint8_t*>(seal.data()), seal.size())});
  } catch (const SignError& error) {
    throw SignError(main_path.string() + ": " + error.what());
  }
  write_file(main_path, code);
  log.push_back("signed " + main_rel + " as " + identifier);
  return log;
}

}  // namespace orvane::macsign
