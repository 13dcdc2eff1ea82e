#pragma once

#include <string>

namespace platform {

enum class NoticeKind { Information, Warning, Error };

// Tells the user something that cannot wait for the log (the log may not exist
// yet). The service never blocks on it; GUI programs show a dialog.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual void Notify(NoticeKind kind, const std::string& title, const std::string& text) = 0;
};

// Writes "<title>: <text>" to standard error and returns at once.
class ConsoleNotifier final : public Notifier {
public:
    void Notify(NoticeKind kind, const std::string& title, const std::string& text) override;
};

}  // namespace platform
