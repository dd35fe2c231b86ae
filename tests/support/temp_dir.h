#pragma once
// A fresh folder under the system's temporary directory, removed with everything in it afterwards.

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace ostrivo::test {

class TempDir {
public:
    TempDir() {
        gchar* made = g_dir_make_tmp("ostrivo-test-XXXXXX", nullptr);
        path_ = made ? made : "";
        g_free(made);
    }
    ~TempDir() {
        std::error_code ec;
        if (!path_.empty()) std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace ostrivo::test
