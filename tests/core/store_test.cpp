/*
 * Checks the camera list's text format and the store built on it: serialize_cameras and
 * parse_cameras are tested on exact bytes and in round trips, store_dir and store_path against
 * environment variables, CameraStore's upsert, find and remove in memory, and then load, load_from
 * and save on real files in a temporary folder. The file tests rely on save writing the whole list
 * again each time, without leaving any other file behind, and on load never writing anything. The
 * tests change process-wide state, namely environment variables, the file size limit and a signal
 * handler, so each one sets what it needs before calling the store.
 */
#include "store.h"

#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <glib.h>
#include <glib/gstdio.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

namespace ostrivo {
namespace {
namespace fs = std::filesystem;

// Binary mode, so the bytes compared are exactly those on disk, with no newline translation.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Truncates, so any earlier content is replaced; binary mode lets bytes such as "\xff" through
// unchanged.
void write_file(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

using test::LogCapture;
using test::TempDir;

// Fills every field, including the optional xaddr and rtsp_uri, and puts a double quote in the
// password so that the writer's escaping is exercised.
Camera full_camera() {
    Camera c;
    c.id = "3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b";
    c.name = "Ingresso";
    c.host = "127.0.1.20";
    c.onvif_port = 8080;
    c.username = "admin";
    c.password = "pa\"ss";
    c.xaddr = "http://127.0.1.20:8080/onvif/device_service";
    c.rtsp_uri = "rtsp://127.0.1.20:554/stream1";
    c.discovered = true;
    return c;
}

// Leaves the port, credentials, optional fields and discovered at the Camera defaults, which the
// layout test shows as 80, "", "", null, null and false. Its id "b" is the one removed later in
// RejectedFileIsKeptAside.
Camera plain_camera() {
    Camera c;
    c.id = "b";
    c.name = "Garage";
    c.host = "cam.local";
    return c;
}

// The writer must produce exactly the layout that existing files have, byte for byte.
TEST(StoreFormat, WritesTheExactLayout) {
    // An empty list is written on one line with no line breaks, unlike a non-empty one; neither
    // form ends in a newline.
    EXPECT_EQ(serialize_cameras({}), "[]");
    EXPECT_EQ(serialize_cameras({full_camera(), plain_camera()}),
              "[\n"
              "  {\n"
              "    \"id\": \"3f2b8c1e-5d4a-4e6f-9a7b-0c1d2e3f4a5b\",\n"
              "    \"name\": \"Ingresso\",\n"
              "    \"host\": \"127.0.1.20\",\n"
              "    \"onvif_port\": 8080,\n"
              "    \"username\": \"admin\",\n"
              "    \"password\": \"pa\\\"ss\",\n"
              "    \"xaddr\": \"http://127.0.1.20:8080/onvif/device_service\",\n"
              "    \"rtsp_uri\": \"rtsp://127.0.1.20:554/stream1\",\n"
              "    \"discovered\": true\n"
              "  },\n"
              "  {\n"
              "    \"id\": \"b\",\n"
              "    \"name\": \"Garage\",\n"
              "    \"host\": \"cam.local\",\n"
              "    \"onvif_port\": 80,\n"
              "    \"username\": \"\",\n"
              "    \"password\": \"\",\n"
              "    \"xaddr\": null,\n"
              "    \"rtsp_uri\": null,\n"
              "    \"discovered\": false\n"
              "  }\n"
              "]");
}

// Only the minimal escapes, lower-case hex; "/" and non-ASCII stay as they are; every string reads back.
TEST(StoreFormat, TrickyStringsRoundTrip) {
    Camera c = plain_camera();
    // The name mixes characters that must be escaped (quote, backslash, control bytes below 0x20)
    // with ones that must stay raw (slash, multibyte UTF-8, DEL 0x7f). The NUL is appended
    // separately because building a std::string from a literal stops at the first NUL.
    c.name = std::string("q\"b\\s/é€😀\b\f\n\r\t\x01\x1f\x7f") + std::string(1, '\0') + "end";
    // A literal backslash followed by u0041: the writer must double the backslash so that reading
    // back gives this text and not "A".
    c.password = "\\u0041 not an escape";
    std::string bytes = serialize_cameras({c});
    EXPECT_NE(bytes.find(R"("name": "q\"b\\s/é€😀\b\f\n\r\t\u0001\u001f)"), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("\x7f\\u0000end\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find(R"("password": "\\u0041 not an escape")"), std::string::npos) << bytes;
    auto back = parse_cameras(bytes);
    ASSERT_TRUE(back) << back.error();
    ASSERT_EQ(back->size(), 1u);
    EXPECT_EQ(back->front(), c);
}

struct AcceptCase {
    const char* what;
    const char* json;
    std::vector<Camera> expected; // ids compared only when the file has one
};

class StoreAccepts : public testing::TestWithParam<AcceptCase> {};

// Files other writers (or hand edits) produce must load: any member order, extras, absent defaults.
TEST_P(StoreAccepts, Loads) {
    const auto& p = GetParam();
    auto got = parse_cameras(p.json);
    ASSERT_TRUE(got) << p.what << ": " << got.error();
    ASSERT_EQ(got->size(), p.expected.size()) << p.what;
    for (std::size_t i = 0; i < got->size(); ++i) {
        Camera g = (*got)[i];
        // A file without an id gets a generated one, so it cannot be predicted. The regex checks
        // the version-4 nibble and the variant digit 8, 9, a or b, then clears the id so the rest
        // of the camera compares against an expectation whose id is empty.
        if (p.expected[i].id.empty()) {
            EXPECT_TRUE(std::regex_match(g.id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
                << p.what << ": " << g.id;
            g.id.clear();
        }
        EXPECT_EQ(g, p.expected[i]) << p.what << " camera " << i;
    }
}

// Leaves id empty, which StoreAccepts reads as "expect a generated id".
Camera minimal(std::string name, std::string host) {
    Camera c;
    c.name = std::move(name);
    c.host = std::move(host);
    return c;
}

INSTANTIATE_TEST_SUITE_P(Files, StoreAccepts, testing::Values(
    AcceptCase{"empty array", "[]", {}},
    AcceptCase{"white space around", " \n\t[ ]\r\n ", {}},
    AcceptCase{"defaults for absent members", R"([{"name":"a","host":"h"}])", {minimal("a", "h")}},
    AcceptCase{"any order, extra members of any shape", R"([{"extra":{"x":[1,{"y":null}]},"host":"h","discovered":true,
        "onvif_port":0,"Name":5,"name":"a","id":"x1","more":[[]],"xaddr":null,"rtsp_uri":"rtsp://x/"}])",
        {[] { Camera c = minimal("a", "h"); c.id = "x1"; c.onvif_port = 0; c.discovered = true; c.rtsp_uri = "rtsp://x/"; return c; }()}},
    AcceptCase{"highest port and escapes", R"([{"id":"x","name":"\u00e9\/","host":"h","onvif_port":65535,"password":"\ud83d\ude00"}])",
        {[] { Camera c = minimal("é/", "h"); c.id = "x"; c.onvif_port = 65535; c.password = "😀"; return c; }()}}),
    [](const testing::TestParamInfo<AcceptCase>& param) { return "Case" + std::to_string(param.index); });

// The writer's output must always read back to the same list.
TEST(StoreFormat, OwnOutputReadsBack) {
    std::vector<Camera> list = {full_camera(), plain_camera()};
    auto got = parse_cameras(serialize_cameras(list));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, list);
}

// Anything the reading rules refuse must reject the whole file, not load half of it.
TEST(StoreFormat, RejectsInvalidFiles) {
    // The top level must be exactly one array of objects, followed by nothing but white space.
    // name and host are required. A repeated member is refused even when it is an unknown one.
    // onvif_port must be an integer literal in 0..65535, so 80.0 and 8e1 fail even though they
    // equal 80. Only xaddr and rtsp_uri may be null. A lone high surrogate or a trailing comment
    // also fails.
    const char* cases[] = {
        "",
        "{}",
        "null",
        R"("[]")",
        "[] []",
        "[],",
        "[]x",
        "[1]",
        "[[]]",
        R"([{"name":"a","host":"h"},])",
        R"([{"host":"h"}])",
        R"([{"name":"a"}])",
        R"([{"name":"a","host":"h","host":"i"}])",
        R"([{"name":"a","host":"h","extra":1,"extra":2}])",
        R"([{"name":"a","host":"h","onvif_port":65536}])",
        R"([{"name":"a","host":"h","onvif_port":-1}])",
        R"([{"name":"a","host":"h","onvif_port":80.0}])",
        R"([{"name":"a","host":"h","onvif_port":8e1}])",
        R"([{"name":"a","host":"h","onvif_port":"80"}])",
        R"([{"name":"a","host":"h","onvif_port":null}])",
        R"([{"name":null,"host":"h"}])",
        R"([{"name":"a","host":"h","username":null}])",
        R"([{"name":"a","host":"h","password":1}])",
        R"([{"name":"a","host":"h","id":null}])",
        R"([{"name":"a","host":"h","xaddr":false}])",
        R"([{"name":"a","host":"h","rtsp_uri":[]}])",
        R"([{"name":"a","host":"h","discovered":"true"}])",
        R"([{"name":"a","host":"h","discovered":null}])",
        R"([{"name":"a","host":{}}])",
        R"([{"name":"a","host":"h"}] // note)",
        R"([{"name":"a","host":"h","password":"\ud800"}])",
    };
    for (const char* json : cases) EXPECT_FALSE(parse_cameras(json)) << json;
}

struct EnvCase {
    const char* xdg;  // null: unset
    const char* home; // null: unset
    const char* dir;
};

// The data folder follows XDG_DATA_HOME, then HOME, then the working directory.
TEST(StorePath, FollowsTheEnvironment) {
    // A non-empty XDG_DATA_HOME wins, even when it is relative. Otherwise HOME/.local/share is
    // used. An empty HOME gives the relative ".local/share/ostrivo", while an unset HOME, or
    // values that are not UTF-8, give "./.local/share/ostrivo"; these compare as different paths.
    const EnvCase cases[] = {
        {"/x/data", "/home/u", "/x/data/ostrivo"},
        {"rel", "/home/u", "rel/ostrivo"},
        {"", "/home/u", "/home/u/.local/share/ostrivo"},
        {nullptr, "/home/u", "/home/u/.local/share/ostrivo"},
        {nullptr, "", ".local/share/ostrivo"},
        {"\xff", "\xfe", "./.local/share/ostrivo"},
        {nullptr, nullptr, "./.local/share/ostrivo"},
    };
    // Copied into strings at once, because later setenv calls may invalidate the pointers getenv
    // returned.
    std::string saved_xdg = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";
    std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    for (const auto& c : cases) {
        if (c.xdg) g_setenv("XDG_DATA_HOME", c.xdg, TRUE);
        else g_unsetenv("XDG_DATA_HOME");
        if (c.home) g_setenv("HOME", c.home, TRUE);
        else g_unsetenv("HOME");
        EXPECT_EQ(store_dir(), fs::path(c.dir)) << (c.xdg ? c.xdg : "(unset)") << " / " << (c.home ? c.home : "(unset)");
        EXPECT_EQ(store_path(), fs::path(c.dir) / "cameras.json");
    }
    g_setenv("XDG_DATA_HOME", saved_xdg.c_str(), TRUE);
    g_setenv("HOME", saved_home.c_str(), TRUE);
}

// A new camera gets a fresh v4 id and nothing optional; edits replace in place; removal takes every copy.
TEST(Store, UpsertAndRemove) {
    Camera a("A", "h", 81, "u", "p");
    Camera b("B", "h", 82, "", "");
    EXPECT_NE(a.id, b.id);
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_FALSE(a.xaddr || a.rtsp_uri || a.discovered);

    CameraStore store;
    store.upsert(a);
    store.upsert(b);
    // Same id as a, so upsert replaces the entry at index 0 instead of appending it.
    Camera a2 = a;
    a2.rtsp_uri = "rtsp://h/1";
    store.upsert(a2);
    ASSERT_EQ(store.cameras.size(), 2u);
    EXPECT_EQ(store.cameras[0], a2);
    ASSERT_NE(store.find(b.id), nullptr);
    EXPECT_EQ(store.find(b.id)->name, "B");
    EXPECT_EQ(store.find("nope"), nullptr);

    // Pushed directly, bypassing upsert, to get two entries with one id; remove must delete both,
    // and an unknown id changes nothing.
    Camera twin = b;
    twin.name = "B again";
    store.cameras.push_back(twin);
    store.remove("nope");
    EXPECT_EQ(store.cameras.size(), 3u);
    store.remove(b.id);
    ASSERT_EQ(store.cameras.size(), 1u);
    EXPECT_EQ(store.cameras[0].id, a.id);
}

class StoreFiles : public testing::Test {
protected:
    TempDir tmp;
    // Mirrors where store_dir points when XDG_DATA_HOME is tmp/data.
    fs::path dir() const { return tmp.path() / "data" / "ostrivo"; }
    fs::path file() const { return dir() / "cameras.json"; }
    std::vector<std::string> names_in_dir() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir())) names.push_back(e.path().filename().string());
        // Sorted because directory_iterator gives no order; the listing is used to catch leftover
        // temporary or backup files.
        std::sort(names.begin(), names.end());
        return names;
    }
};

// No file: an empty store, nothing created; the first save creates a private folder and file.
TEST_F(StoreFiles, FirstSaveCreatesPrivateFolderAndFile) {
    // load reads from store_path, so the environment must point into tmp first; loading a missing
    // file must not create the folder.
    g_setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), TRUE);
    CameraStore store = CameraStore::load();
    EXPECT_TRUE(store.cameras.empty());
    EXPECT_EQ(store.path, file());
    EXPECT_FALSE(fs::exists(dir()));

    // The first save creates both missing folder levels. The permission checks after it require
    // 0700 on the folder and 0600 on the file.
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(file()), "[]");
    store.upsert(full_camera());
    ASSERT_TRUE(store.save());

    struct stat st{};
    ASSERT_EQ(::stat(dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{"cameras.json"});

    CameraStore again = CameraStore::load();
    EXPECT_EQ(again.cameras, store.cameras);
}

// A camera without an id gets one in memory; the file keeps none until the next save writes it.
TEST_F(StoreFiles, MissingIdIsFilledInMemoryOnly) {
    fs::create_directories(dir());
    const char* json = R"([{"name":"a","host":"h"}])";
    write_file(file(), json);
    // load_from takes the path directly, so the environment plays no part here.
    CameraStore store = CameraStore::load_from(file());
    ASSERT_EQ(store.cameras.size(), 1u);
    EXPECT_EQ(store.cameras[0].id.size(), 36u);
    // The generated id stays in memory only; loading did not rewrite the file.
    EXPECT_EQ(read_file(file()), json);
    ASSERT_TRUE(store.save());
    // After a save the id is stored, so a fresh load gets the same ids.
    EXPECT_EQ(CameraStore::load_from(file()).cameras, store.cameras);
}

// A save that fails half-way (here: the file size limit hits the write) must leave the previous file
// whole and no temporary file behind, and must say so.
TEST_F(StoreFiles, FailedWriteKeepsThePreviousFile) {
    CameraStore store;
    store.path = file();
    store.upsert(full_camera());
    ASSERT_TRUE(store.save());
    std::string before = read_file(file());

    // 51 full cameras serialize to well over 1024 bytes, so this write must cross the limit set
    // below.
    for (int i = 0; i < 50; ++i) store.upsert(Camera("cam", "h", 80, "u", "p"));
    struct rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // By default, exceeding RLIMIT_FSIZE kills the process with SIGXFSZ. With the signal ignored,
    // the write fails with EFBIG instead, which maps to errc::file_too_large.
    auto old_handler = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    auto result = store.save();
    // Restored before any assertion, so that a failing ASSERT cannot leave later tests under the 1
    // KiB limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, old_handler);

    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "writing " + file().string());
    EXPECT_EQ(result.error().cause, std::errc::file_too_large) << result.error().cause.message();
    EXPECT_EQ(read_file(file()), before);
    EXPECT_EQ(names_in_dir(), std::vector<std::string>{"cameras.json"});
}

// A folder that cannot be created is reported with the folder's path.
TEST_F(StoreFiles, UncreatableFolderIsReported) {
    // A regular file where the data folder should be makes folder creation fail; the message must
    // name the ostrivo folder, not "data".
    write_file(tmp.path() / "data", "not a folder");
    CameraStore store;
    store.path = file();
    auto result = store.save();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "creating data dir " + dir().string());
    EXPECT_TRUE(result.error().cause);
}

// A rejected file is not destroyed by the next save: it is kept beside it without replacing an older
// copy, and the load says why once, without quoting the file (which holds passwords).
TEST_F(StoreFiles, RejectedFileIsKeptAside) {
    fs::create_directories(dir());
    const std::string older = "older copy";
    // An unterminated string that holds a password, so the test can check the warning never quotes
    // the file's content.
    const std::string broken = R"([{"name":"a","host":"h","password":"hunter2)";
    write_file(dir() / "cameras.json.invalid", older);
    write_file(file(), broken);

    LogCapture log("ostrivo::store");
    CameraStore store = CameraStore::load_from(file());
    EXPECT_TRUE(store.cameras.empty());
    std::string warned = log.text();
    EXPECT_NE(warned.find("rejected"), std::string::npos) << warned;
    EXPECT_EQ(warned.find("hunter"), std::string::npos) << warned;
    // Exactly one line was logged for the rejection.
    EXPECT_EQ(std::count(warned.begin(), warned.end(), '\n'), 1) << warned;

    store.upsert(plain_camera());
    // The save first moves the rejected file to the first free name: ".invalid" is taken by the
    // older copy, so the name becomes ".invalid.1".
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(dir() / "cameras.json.invalid"), older);
    EXPECT_EQ(read_file(dir() / "cameras.json.invalid.1"), broken);
    EXPECT_EQ(CameraStore::load_from(file()).cameras, store.cameras);

    // Later saves replace the now valid file as usual.
    store.remove("b");
    // Removing plain_camera's id "b" leaves the list empty.
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(file()), "[]");
    // The file was valid this time, so no further ".invalid" copy appears.
    EXPECT_EQ(names_in_dir(), (std::vector<std::string>{"cameras.json", "cameras.json.invalid", "cameras.json.invalid.1"}));
}

// A file that is not UTF-8 counts as unusable too and is kept the same way.
TEST_F(StoreFiles, NonUtf8FileIsKeptAside) {
    fs::create_directories(dir());
    // 0xff can never occur in UTF-8; with no earlier copy present, the file goes to plain
    // ".invalid".
    write_file(file(), "[\xff]");
    CameraStore store = CameraStore::load_from(file());
    EXPECT_TRUE(store.cameras.empty());
    ASSERT_TRUE(store.save());
    EXPECT_EQ(read_file(dir() / "cameras.json.invalid"), "[\xff]");
    EXPECT_EQ(read_file(file()), "[]");
}

// A camera list kept as a symbolic link (managed dotfiles) is written through the link.
TEST_F(StoreFiles, SymlinkIsWrittenThrough) {
    fs::create_directories(dir());
    write_file(tmp.path() / "real.json", "[]");
    // The camera file is a link to a file outside the data folder.
    fs::create_symlink(tmp.path() / "real.json", file());
    CameraStore store = CameraStore::load_from(file());
    store.upsert(plain_camera());
    ASSERT_TRUE(store.save());
    // The save keeps the link instead of replacing it with a regular file, and the new content
    // lands in the target.
    EXPECT_TRUE(fs::is_symlink(file()));
    EXPECT_EQ(read_file(tmp.path() / "real.json"), serialize_cameras(store.cameras));
}

} // namespace
} // namespace ostrivo
