#pragma once
// Captures what one named logger prints while the object lives (on top of its normal output).

#include "base/log.h"

#include <spdlog/sinks/ostream_sink.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>

namespace ostrivo::test {

class LogCapture {
public:
    explicit LogCapture(const std::string& target) : logger_(log::get(target)) {
        sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(out_);
        sink_->set_pattern("%l %v");
        logger_->sinks().push_back(sink_);
    }
    ~LogCapture() { std::erase(logger_->sinks(), sink_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // One line per record: "<level> <message>".
    std::string text() const { return out_.str(); }
    std::size_t count(const std::string& needle) const {
        std::string all = text();
        std::size_t n = 0;
        for (auto pos = all.find(needle); pos != std::string::npos; pos = all.find(needle, pos + needle.size())) ++n;
        return n;
    }

private:
    std::ostringstream out_;
    std::shared_ptr<spdlog::logger> logger_;
    spdlog::sink_ptr sink_;
};

} // namespace ostrivo::test
