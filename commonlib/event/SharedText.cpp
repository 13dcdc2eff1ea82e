/*
 * Holds one text in the form it was built from, narrow or wide, and makes the other form on first
 * request. The factories turn a null C string into an empty text, and the readers return
 * references to members that stay put, with the missing form filled once under a once_flag.
 */
#include "commonlib/event/SharedText.h"

#include "commonlib/text/StringHelpers.h"

namespace KX_MT_Service {

// With form None neither reader converts, so both return their empty members.
SharedText::SharedText() : source_(Form::None) {}

SharedText::SharedText(std::string narrow) : source_(Form::Narrow), narrow_(std::move(narrow)) {}

SharedText::SharedText(std::u16string wide) : source_(Form::Wide), wide_(std::move(wide)) {}

std::shared_ptr<const SharedText> SharedText::FromChars(const char* narrow) {
    if (narrow == nullptr) {
        return std::make_shared<const SharedText>();
    }
    return std::make_shared<const SharedText>(std::string(narrow));
}

std::shared_ptr<const SharedText> SharedText::FromWideChars(const char16_t* wide) {
    if (wide == nullptr) {
        return std::make_shared<const SharedText>();
    }
    return std::make_shared<const SharedText>(std::u16string(wide));
}

const std::string& SharedText::ToString() const {
    // The source form never changes after construction, so only the made form
    // needs the once-guard.
    if (source_ == Form::Wide) {
        // Threads that arrive during the conversion wait in call_once until it ends, so each of
        // them gets the same narrow_.
        std::call_once(converted_, [this] { narrow_ = WideStringToString(wide_); });
    }
    return narrow_;
}

const std::u16string& SharedText::ToWideString() const {
    if (source_ == Form::Narrow) {
        std::call_once(converted_, [this] { wide_ = StringToWideString(narrow_); });
    }
    return wide_;
}

}  // namespace KX_MT_Service
