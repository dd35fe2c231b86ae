// The floor of a command's start-up: a bare process that initialises GStreamer, as the program does,
// and posts the given SOAP requests with libcurl, reading each reply whole. No logger, no patterns, no
// checks of the reply beyond its HTTP status. bench_startup runs it beside `ostrivo info`.
//
//     startup_floor URL CONTENT_TYPE BODY [CONTENT_TYPE BODY ...]
//
// Exit status 0 when every reply came back with HTTP 200.
#include <curl/curl.h>
#include <gst/gst.h>

#include <string>

namespace {

size_t on_write(char* data, size_t size, size_t count, void* sink) {
    static_cast<std::string*>(sink)->append(data, size * count);
    return size * count;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (argc - 2) % 2 != 0) return 2;
    gst_init(nullptr, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    int status = 0;
    for (int i = 2; i + 1 < argc; i += 2) {
        CURL* c = curl_easy_init();
        curl_slist* headers = curl_slist_append(nullptr, (std::string("Content-Type: ") + argv[i]).c_str());
        headers = curl_slist_append(headers, "Expect:");
        std::string reply;
        curl_easy_setopt(c, CURLOPT_URL, argv[1]);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, 10000L);
        curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, argv[i + 1]);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_write);
        curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
        long code = 0;
        if (curl_easy_perform(c) != CURLE_OK || curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK ||
            code != 200 || reply.empty())
            status = 1;
        curl_slist_free_all(headers);
        curl_easy_cleanup(c);
    }
    curl_global_cleanup();
    return status;
}
