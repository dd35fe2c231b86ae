/*
 * Loads and saves the camera list as a JSON file in the user's data folder. Reading goes through
 * CameraReader, a SAX handler that fills Camera values member by member. It checks types,
 * duplicate keys and required members, and stops at the first problem. When the file is rejected,
 * load_from starts with an empty list and flags the file so it is moved aside at the next save.
 * Writing builds the JSON text by hand in serialize_cameras. save() writes it to a temporary file,
 * syncs it and renames it over the target. upsert, remove and find work on the in-memory list by
 * id.
 */
#include "store.h"

#include "base/log.h"
#include "base/uuid.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <format>
#include <set>
#include <utility>

namespace ostrivo {
namespace fs = std::filesystem;

namespace {

auto logger() { return log::get("ostrivo::store"); }

// ---------------------------------------------------------------------------------------------
// Reading

// Builds the camera list straight from the parser's events, so that a key given twice in one object
// is seen (a DOM would silently keep one of them) and nothing of the file ends up in an error text.
class CameraReader final : public nlohmann::json_sax<nlohmann::json> {
public:
    std::vector<Camera> cameras;
    std::string error;

    // null is accepted only for xaddr and rtsp_uri, where it means absent. For any other known key
    // it is a type error, and for unknown keys it is ignored.
    bool null() override { return value(Kind::Null, [](Camera&) {}); }
    bool boolean(bool v) override {
        // Only "discovered" expects a boolean. Any other known key fails in value() before the
        // assignment runs.
        return value(Kind::Bool, [&](Camera& c) { c.discovered = v; });
    }
    // The range test matters only for onvif_port. For any other known key, a number is a type
    // error whatever its value.
    bool number_integer(number_integer_t v) override { return port(v >= 0 && v <= 65535, static_cast<int>(v)); }
    bool number_unsigned(number_unsigned_t v) override { return port(v <= 65535, static_cast<int>(v)); }
    // Floating-point numbers never count as in range, so a port written as 8080.0 is rejected.
    bool number_float(number_float_t, const string_t&) override { return port(false, 0); }
    bool binary(binary_t&) override { return fail("unexpected binary value"); }
    // Each known string key sets its own member, and the parser's buffer is moved in rather than
    // copied.
    bool string(string_t& v) override {
        return value(Kind::String, [&](Camera& c) {
            if (key_ == "id") c.id = std::move(v);
            else if (key_ == "name") c.name = std::move(v);
            else if (key_ == "host") c.host = std::move(v);
            else if (key_ == "username") c.username = std::move(v);
            else if (key_ == "password") c.password = std::move(v);
            else if (key_ == "xaddr") c.xaddr = std::move(v);
            else if (key_ == "rtsp_uri") c.rtsp_uri = std::move(v);
        });
    }

    bool start_object(std::size_t) override {
        // An object or array under an unknown member is skipped by depth. For example, "extra":
        // {"a": [1]} enters the skip twice and leaves it twice, ignoring everything inside. A
        // known member that holds an object is a type error.
        if (skipping_ > 0 || (depth_ == 2 && !known())) return enter_skip();
        if (depth_ == 0) return fail("the top level is not an array");
        // At depth 2 this is a known member that holds an object; depth 3 is never entered.
        if (depth_ != 1) return fail(std::format("camera {}: \"{}\" has the wrong type", index(), key_));
        depth_ = 2;
        // Each object starts from a default Camera with an empty key record, so members missing
        // from the file keep Camera's own defaults.
        current_ = Camera();
        seen_.clear();
        return true;
    }
    bool key(string_t& k) override {
        if (skipping_ > 0) return true;
        // Unknown keys are recorded too, so even an unrecognised member given twice rejects the
        // file.
        if (!seen_.insert(k).second) return fail(std::format("camera {}: \"{}\" given twice", index(), k));
        key_ = k;
        return true;
    }
    bool end_object() override {
        if (skipping_ > 0) return leave_skip();
        // name and host are required. An id is generated when it is missing, so every loaded
        // camera has one.
        if (!seen_.contains("name")) return fail(std::format("camera {}: \"name\" is missing", index()));
        if (!seen_.contains("host")) return fail(std::format("camera {}: \"host\" is missing", index()));
        if (!seen_.contains("id")) current_.id = new_camera_id();
        cameras.push_back(std::move(current_));
        depth_ = 1;
        return true;
    }
    bool start_array(std::size_t) override {
        if (skipping_ > 0 || (depth_ == 2 && !known())) return enter_skip();
        if (depth_ == 0) {
            depth_ = 1;
            return true;
        }
        // An array directly inside the top array is a camera that is not an object.
        if (depth_ == 1) return fail(std::format("camera {} is not an object", index()));
        return fail(std::format("camera {}: \"{}\" has the wrong type", index(), key_));
    }
    bool end_array() override {
        if (skipping_ > 0) return leave_skip();
        // Strict parsing in parse_cameras makes any content after this array a parse error.
        depth_ = 0;
        return true;
    }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::json::exception&) override {
        // The parser's own text quotes the last token read, which may be part of a password.
        if (error.empty()) error = std::format("not valid JSON (byte {})", position);
        return false;
    }

private:
    enum class Kind { Null, Bool, Number, String };

    bool known() const {
        // std::less<> allows lookups by string without building a temporary key.
        static const std::set<std::string, std::less<>> keys = {
            "id", "name", "host", "onvif_port", "username", "password", "xaddr", "rtsp_uri", "discovered"};
        return keys.contains(key_);
    }
    Kind expected_kind() const {
        if (key_ == "onvif_port") return Kind::Number;
        if (key_ == "discovered") return Kind::Bool;
        return Kind::String;
    }
    // The index is 1-based: the count of finished cameras plus one. For example, an error inside
    // the third object reports "camera 3".
    std::size_t index() const { return cameras.size() + 1; }

    template <typename Apply>
    bool value(Kind kind, Apply apply) {
        if (skipping_ > 0) return true;
        if (depth_ == 0) return fail("the top level is not an array");
        if (depth_ == 1) return fail(std::format("camera {} is not an object", index()));
        // A plain value of an unknown member is ignored.
        if (!known()) return true;
        // These two texts are optional. Null leaves them unset, which is also how
        // serialize_cameras writes an unset value.
        bool optional_text = key_ == "xaddr" || key_ == "rtsp_uri";
        if (kind == Kind::Null && optional_text) return true; // absent
        if (kind != expected_kind()) return fail(std::format("camera {}: \"{}\" has the wrong type", index(), key_));
        apply(current_);
        return true;
    }
    bool port(bool in_range, int v) {
        // Out-of-range numbers under unknown members or inside skipped values are ignored before
        // any range check. For example, "zoom": -5 is accepted.
        if (skipping_ > 0 || (depth_ == 2 && !known())) return true;
        // The port message applies only inside a camera object. At depth 0 or 1, value() reports
        // the structural error instead.
        if (depth_ == 2 && key_ == "onvif_port" && !in_range)
            return fail(std::format("camera {}: \"onvif_port\" is not an integer from 0 to 65535", index()));
        // The range check above keeps v between 0 and 65535 whenever this assignment runs.
        return value(Kind::Number, [&](Camera& c) { c.onvif_port = static_cast<std::uint16_t>(v); });
    }
    bool enter_skip() {
        ++skipping_;
        return true;
    }
    bool leave_skip() {
        --skipping_;
        return true;
    }
    bool fail(std::string why) {
        error = std::move(why);
        return false;
    }

    int depth_ = 0;    // 0 outside, 1 in the top array, 2 in a camera object
    int skipping_ = 0; // nesting inside the value of an unrecognised member
    std::string key_;
    std::set<std::string, std::less<>> seen_;
    Camera current_;
};

// ---------------------------------------------------------------------------------------------
// Writing

void append_string(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out.push_back('"');
    for (char ch : s) {
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void append_optional(std::string& out, const std::optional<std::string>& s) {
    // An unset value is written as null, which CameraReader reads back as unset, so the value
    // survives a save and a load.
    if (s) append_string(out, *s);
    else out += "null";
}

// ---------------------------------------------------------------------------------------------
// Files

std::unexpected<StoreError> failure(std::string message, int error_number) {
    // The errno value is wrapped in the system category, so its message is the operating system's
    // text for that code.
    return std::unexpected(StoreError{std::move(message), std::error_code(error_number, std::system_category())});
}

bool write_all(int fd, std::string_view bytes) {
    // Partial writes are continued and EINTR is retried. On failure, errno still holds the failing
    // write's error for the caller.
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Moves a rejected file aside under the first free name "<file>.invalid", "<file>.invalid.1", ...
// Never replaces an existing copy. Returns 0 or an errno value; a file that is gone counts as done.
int keep_aside(const fs::path& file) {
    // At most 1000 names are tried: the bare suffix, then .1 to .999.
    for (int i = 0; i < 1000; ++i) {
        std::string aside = file.string() + ".invalid" + (i == 0 ? std::string() : std::format(".{}", i));
        // RENAME_NOREPLACE refuses an existing name with EEXIST, which moves on to the next
        // suffix. ENOENT means there is no file left to keep.
        if (::renameat2(AT_FDCWD, file.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
            logger()->info("the unusable camera list was kept as {}", aside);
            return 0;
        }
        int e = errno;
        if (e == ENOENT) return 0;
        if (e == EEXIST) continue;
        // EINVAL or ENOSYS means the flag is unsupported. Any other error is returned at once.
        if (e != EINVAL && e != ENOSYS) return e;
        // No RENAME_NOREPLACE on this file system: a hard link keeps the file just as well.
        if (::link(file.c_str(), aside.c_str()) == 0) {
            logger()->info("the unusable camera list was kept as {}", aside);
            return 0;
        }
        if (errno != EEXIST) return errno;
    }
    // All 1000 names are taken.
    return EEXIST;
}

void sync_directory(const fs::path& dir) {
    // A bare file name has an empty parent, so "." is synced instead. Syncing the directory makes
    // the rename durable. Failures here are ignored because the data is already written.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Unset variables and values that are not valid UTF-8 are both unusable.
bool usable_env(const char* value) { return value && g_utf8_validate(value, -1, nullptr); }

} // namespace

Camera::Camera(std::string name_, std::string host_, std::uint16_t onvif_port_, std::string username_,
               std::string password_)
    : id(new_camera_id()), name(std::move(name_)), host(std::move(host_)), onvif_port(onvif_port_),
      username(std::move(username_)), password(std::move(password_)) {}

std::string new_camera_id() { return uuid_v4_string(); }

fs::path store_dir() {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // XDG_DATA_HOME also has to be non-empty. Without it, HOME is used, and without that, the path
    // is relative to the current directory.
    if (usable_env(xdg) && *xdg) return fs::path(xdg) / "ostrivo";
    const char* home = std::getenv("HOME");
    if (usable_env(home)) return fs::path(home) / ".local/share/ostrivo";
    return fs::path(".") / ".local/share/ostrivo";
}

fs::path store_path() { return store_dir() / "cameras.json"; }

std::expected<std::vector<Camera>, std::string> parse_cameras(std::string_view json) {
    CameraReader reader;
    // Strict mode requires exactly one JSON value. The final false leaves comments as syntax
    // errors.
    bool ok = nlohmann::json::sax_parse(json, &reader, nlohmann::json::input_format_t::json, true, false);
    // Falls back to a generic reason when the parse failed without either callback setting one.
    if (!ok) return std::unexpected(reader.error.empty() ? std::string("not valid JSON") : reader.error);
    return std::move(reader.cameras);
}

std::string serialize_cameras(const std::vector<Camera>& cameras) {
    // Writes every member of every camera in the order the reader knows them, with two-space
    // indentation. A rewritten file therefore always has a complete set of members.
    if (cameras.empty()) return "[]";
    std::string out = "[";
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const Camera& c = cameras[i];
        if (i > 0) out += ',';
        out += "\n  {\n    \"id\": ";
        append_string(out, c.id);
        out += ",\n    \"name\": ";
        append_string(out, c.name);
        out += ",\n    \"host\": ";
        append_string(out, c.host);
        out += std::format(",\n    \"onvif_port\": {}", c.onvif_port);
        out += ",\n    \"username\": ";
        append_string(out, c.username);
        out += ",\n    \"password\": ";
        append_string(out, c.password);
        out += ",\n    \"xaddr\": ";
        append_optional(out, c.xaddr);
        out += ",\n    \"rtsp_uri\": ";
        append_optional(out, c.rtsp_uri);
        out += c.discovered ? ",\n    \"discovered\": true" : ",\n    \"discovered\": false";
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

CameraStore CameraStore::load() { return load_from(store_path()); }

CameraStore CameraStore::load_from(fs::path file) {
    CameraStore store;
    store.path = std::move(file);

    gchar* raw = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    std::string why;
    // A missing file, or a path through something that is not a directory, gives an empty list
    // with no warning and nothing kept aside. Other read errors, such as a permission error, count
    // as a rejection.
    if (!g_file_get_contents(store.path.c_str(), &raw, &length, &error)) {
        bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT) ||
                       g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOTDIR);
        why = missing ? std::string() : std::string(error->message);
        g_error_free(error);
        if (missing) return store;
    } else {
        std::string_view bytes(raw, length);
        // The UTF-8 check comes before parsing, so invalid text is rejected with its own reason.
        if (!g_utf8_validate_len(raw, length, nullptr)) {
            why = "not UTF-8 text";
        } else if (auto cameras = parse_cameras(bytes)) {
            store.cameras = std::move(*cameras);
        } else {
            why = cameras.error();
        }
        g_free(raw);
    }
    // Any rejection leaves the list empty and sets keep_rejected_file_. The next save then moves
    // the old file aside instead of overwriting it.
    if (!why.empty()) {
        logger()->warn("camera list {} rejected: {}; starting with an empty list (the file is kept beside it "
                       "as .invalid at the next save)",
                       store.path.string(), why);
        store.keep_rejected_file_ = true;
    }
    return store;
}

std::expected<void, StoreError> CameraStore::save() const {
    fs::path dir = path.parent_path();
    // The data folder is created private to the user. A folder that already exists passes.
    if (!dir.empty() && g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        return failure(std::format("creating data dir {}", dir.string()), errno);

    // A symbolic link (a managed dotfile) is written through, as a plain write would.
    fs::path target = path;
    std::error_code ec;
    // For a symbolic link, the temporary file and the rename happen beside the real file, so the
    // link stays in place. When the real path cannot be resolved, the link path itself is the
    // target.
    if (fs::is_symlink(path, ec)) {
        if (auto real = fs::canonical(path, ec); !ec) target = real;
    }
    std::string what = std::format("writing {}", path.string());

    std::string bytes = serialize_cameras(cameras);
    // The temporary file sits in the same directory as the target, so the rename stays on one file
    // system. Mode 0600 keeps the stored passwords private.
    std::string temp = target.string() + ".XXXXXX";
    int fd = g_mkstemp_full(temp.data(), O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return failure(what, errno);
    int e = 0;
    // errno is captured right away, before close or unlink can change it.
    if (!write_all(fd, bytes) || ::fsync(fd) != 0) e = errno;
    if (::close(fd) != 0 && e == 0) e = errno;
    // The rejected file is moved aside only after the new content is written and synced. The flag
    // is cleared only on success, so a failed attempt is retried at the next save.
    if (e == 0 && keep_rejected_file_) {
        e = keep_aside(target);
        if (e == 0) keep_rejected_file_ = false;
    }
    // rename replaces the target in one step, so readers see either the old file or the complete
    // new one.
    if (e == 0 && ::rename(temp.c_str(), target.c_str()) != 0) e = errno;
    if (e != 0) {
        ::unlink(temp.c_str());
        return failure(what, e);
    }
    sync_directory(target.parent_path());
    return {};
}

void CameraStore::upsert(Camera camera) {
    // A camera whose id is already in the list replaces that entry in place, keeping its position.
    // Any other camera is appended.
    if (Camera* existing = find(camera.id)) *existing = std::move(camera);
    else cameras.push_back(std::move(camera));
}

void CameraStore::remove(std::string_view id) {
    // Removes every camera with that id. An unknown id changes nothing.
    std::erase_if(cameras, [&](const Camera& c) { return c.id == id; });
}

Camera* CameraStore::find(std::string_view id) {
    for (Camera& c : cameras)
        if (c.id == id) return &c;
    return nullptr;
}

// The const overload reuses the non-const search, which modifies nothing.
const Camera* CameraStore::find(std::string_view id) const { return const_cast<CameraStore*>(this)->find(id); }

} // namespace ostrivo
