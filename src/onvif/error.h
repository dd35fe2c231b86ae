#pragma once
// The one error type of the ONVIF client and of discovery.

#include <memory>
#include <string>
#include <utility>

namespace ostrivo::onvif {

// A message and an optional cause (which may have its own cause). What users and logs see is the
// outermost message only; the causes are kept for whoever wants to look deeper.
class OnvifError {
public:
    explicit OnvifError(std::string message) : message_(std::move(message)) {}

    // The camera refused the login: HTTP 401, or a NotAuthorized fault at any status, still standing
    // after the clock and HTTP Digest were tried. Its own kind, so that a sequence of requests stops
    // there instead of reading the fault as a reply.
    static OnvifError refusal(std::string message) {
        OnvifError e(std::move(message));
        e.refusal_ = true;
        return e;
    }
    bool is_refusal() const { return refusal_; }

    // From an operating-system error number: the message is the system's error text.
    static OnvifError from_errno(int error_number);

    // Wraps `cause` under a new message.
    static OnvifError wrap(std::string message, OnvifError cause) {
        OnvifError e(std::move(message));
        e.cause_ = std::make_shared<const OnvifError>(std::move(cause));
        return e;
    }

    const std::string& message() const { return message_; }
    const OnvifError* cause() const { return cause_.get(); }

private:
    std::string message_;
    std::shared_ptr<const OnvifError> cause_;
    bool refusal_ = false;
};

} // namespace ostrivo::onvif
