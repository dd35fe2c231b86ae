/*
 * Helpers for reading how a camera answers. camera_key reduces a URL to scheme, lowercased host
 * and port, offers_digest scans WWW-Authenticate values for a Digest challenge, and
 * is_not_authorized_fault looks for a SOAP Fault whose Code or Subcode Value is NotAuthorized.
 * ExchangeTally objects nest per thread, and each note_* call counts in every tally that is alive
 * on that thread.
 */
#include "onvif/camera_auth.h"

#include "onvif/extract.h"

#include <glib.h>

#include <format>

namespace ostrivo::onvif {
namespace {

// The innermost live tally on this thread. Constructors push and destructors pop, so tallies must
// end in reverse order of creation on the thread that made them.
thread_local ExchangeTally* innermost = nullptr;

const Regex& fault() {
    static const Regex re =
        Regex::compile_constant(R"((?s)<(?:[\w.-]+:)?Fault\b[^>]*>(.*?)</(?:[\w.-]+:)?Fault>)")
            .ending_with(R"(</(?:[\w.-]+:)?Fault>)");
    return re;
}

// Fault envelopes often carry gSOAP's "SOAP-ENV" prefix, so a prefix here may hold "-" and ".".
// A Code or Subcode Value naming NotAuthorized, under any prefix ("ter:NotAuthorized").
const Regex& not_authorized_value() {
    static const Regex re = Regex::compile_constant(R"((?s)<(?:[\w.-]+:)?Value\b[^>]*>\s*(?:[\w.-]+:)?NotAuthorized\s*<)");
    return re;
}

bool is_token_char(char c) {
    return g_ascii_isalnum(c) || (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

} // namespace

std::string camera_key(std::string_view url) {
    GUri* uri = g_uri_parse(std::string(url).c_str(), G_URI_FLAGS_NONE, nullptr);
    // A URL that cannot be parsed, or that has no host, is its own key.
    if (!uri) return std::string(url);
    const char* host = g_uri_get_host(uri);
    if (!host) {
        g_uri_unref(uri);
        return std::string(url);
    }
    std::string scheme = g_uri_get_scheme(uri);
    int port = g_uri_get_port(uri);
    if (port < 0) port = scheme == "https" ? 443 : 80;
    gchar* lower = g_ascii_strdown(host, -1);
    std::string key = std::format("{}://{}:{}", scheme, lower, port);
    g_free(lower);
    g_uri_unref(uri);
    return key;
}

// WWW-Authenticate = challenge *( "," challenge ), challenge = auth-scheme [ 1*SP ( token68 / params ) ].
// A scheme is a token at the start of the value or of a comma-separated item that is not followed by
// "=" (which would make it a parameter name); quoted strings are skipped whole.
bool offers_digest(std::string_view value) {
    std::size_t i = 0;
    const std::size_t n = value.size();
    bool item_start = true;
    while (i < n) {
        char c = value[i];
        if (c == '"') {
            // A backslash skips the escaped character, so \" does not end the string. The ++i
            // below steps past the closing quote.
            for (++i; i < n && value[i] != '"'; ++i)
                if (value[i] == '\\') ++i;
            ++i;
            item_start = false;
            continue;
        }
        if (c == ',') {
            item_start = true;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t') {
            ++i;
            continue;
        }
        // Any other character, such as "/" in a token68, means the next token does not start an
        // item.
        if (!is_token_char(c)) {
            item_start = false;
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < n && is_token_char(value[i])) ++i;
        std::string_view token = value.substr(start, i - start);
        std::size_t after = i;
        while (after < n && (value[after] == ' ' || value[after] == '\t')) ++after;
        bool is_parameter = after < n && value[after] == '=';
        // The match ignores case but needs all six characters: "digest" matches, "Digests" does
        // not. "Digest=x" after a comma is a parameter, not a scheme.
        if (item_start && !is_parameter && g_ascii_strncasecmp(token.data(), "Digest", 6) == 0 && token.size() == 6)
            return true;
        item_start = false;
    }
    return false;
}

bool offers_digest(const std::vector<std::string>& www_authenticate) {
    for (const auto& v : www_authenticate)
        if (offers_digest(v)) return true;
    return false;
}

bool is_not_authorized_fault(std::string_view reply) {
    // Only a NotAuthorized value inside a Fault element counts; each Fault body is checked in
    // turn.
    for (const auto& m : fault().find_all(reply))
        if (not_authorized_value().find(m.group(1))) return true;
    return false;
}

ExchangeTally::ExchangeTally() : outer_(innermost) { innermost = this; }

ExchangeTally::~ExchangeTally() { innermost = outer_; }

void ExchangeTally::note_answered() {
    // An outer tally therefore sums the exchanges of every inner one. With no live tally the note
    // is dropped.
    for (auto* t = innermost; t; t = t->outer_) ++t->answered_;
}

void ExchangeTally::note_refused(Refusal how) {
    for (auto* t = innermost; t; t = t->outer_) {
        ++t->refused_;
        t->last_refusal_ = how;
    }
}

void ExchangeTally::note_unreachable() {
    for (auto* t = innermost; t; t = t->outer_) ++t->unreachable_;
}

} // namespace ostrivo::onvif
