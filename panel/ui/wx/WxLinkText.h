#pragma once

#include <wx/stattext.h>

#include <functional>
#include <string>

namespace KX_MT_Service {

// A blue text with a hand cursor; a click opens its target.
class WxLinkText final : public wxStaticText {
public:
    WxLinkText(wxWindow* parent, int id, const std::string& text, std::string target,
               std::function<void(const std::string&)> open);

    const std::string& Target() const { return target_; }
    void Open() const;

private:
    std::string target_;
    std::function<void(const std::string&)> open_;
};

}  // namespace KX_MT_Service
