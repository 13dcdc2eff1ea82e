#pragma once

#include <memory>
#include <mutex>
#include <string>

namespace KX_MT_Service {

// Text shared by every event record that holds it. It keeps the form it was made
// from and makes the other form on the first request, once, even when several
// threads ask at the same moment; later requests return the stored form.
class SharedText {
public:
    // A text with neither form: both readings are empty.
    SharedText();
    explicit SharedText(std::string narrow);
    explicit SharedText(std::u16string wide);
    SharedText(const SharedText&) = delete;
    SharedText& operator=(const SharedText&) = delete;

    // A null source gives a text with neither form.
    static std::shared_ptr<const SharedText> FromChars(const char* narrow);
    static std::shared_ptr<const SharedText> FromWideChars(const char16_t* wide);

    // The references stay valid as long as the text lives.
    const std::string& ToString() const;
    const std::u16string& ToWideString() const;

private:
    enum class Form { None, Narrow, Wide };

    Form source_;
    mutable std::once_flag converted_;
    mutable std::string narrow_;
    mutable std::u16string wide_;
};

using SharedTextPtr = std::shared_ptr<const SharedText>;

}  // namespace KX_MT_Service
