#pragma once

#include <deque>
#include <string>
#include <vector>

namespace platform {

// Asks the user a Yes/No question and waits for the answer (a modal box in
// GUI programs).
class Questions {
public:
    virtual ~Questions() = default;
    // True on Yes.
    virtual bool AskYesNo(const std::string& title, const std::string& text) = 0;
};

// Answers as a test scripts it, in order; No once the script has run out.
// Keeps every question asked.
class ScriptedQuestions final : public Questions {
public:
    std::deque<bool> answers;
    std::vector<std::string> asked;

    bool AskYesNo(const std::string&, const std::string& text) override {
        asked.push_back(text);
        if (answers.empty()) return false;
        const bool answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

}  // namespace platform
