#pragma once
// Message sink: every message box of the program goes through here, so tests can
// record the texts and the GUI can show them modally.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace bh {

enum class MessageKind { Plain, Error };

// How a question is put to the user: the box's caption, its pair of buttons and which
// of them Enter presses. Where the action cannot be undone the default is the answer
// that does nothing (No or Cancel).
struct QuestionBox {
    enum class Buttons { YesNo, OkCancel };
    std::string caption;
    Buttons buttons = Buttons::YesNo;
    bool defaultProceeds = false;  // true: Yes or OK is the default; false: No or Cancel
    bool warning = false;          // shown with the warning icon, else the question icon
};

class MessageSink {
public:
    virtual ~MessageSink() = default;
    // Shows a modal box with an OK button (plain, or with the error icon).
    virtual void Show(MessageKind kind, const std::string& text) = 0;
    // Asks the question; true for Yes or OK, false for No, Cancel or the box closed.
    virtual bool Confirm(const std::string& text, const QuestionBox& box) = 0;
};

// The sink in force (never null: a stderr sink until one is installed).
MessageSink& Messages();
// Installs a sink (nullptr restores the stderr sink). Returns the previous one.
MessageSink* SetMessageSink(MessageSink* sink);

inline void ShowMessage(const std::string& text) { Messages().Show(MessageKind::Plain, text); }
inline void ShowError(const std::string& text) { Messages().Show(MessageKind::Error, text); }
inline bool Confirm(const std::string& text, const QuestionBox& box) { return Messages().Confirm(text, box); }

// Records every message and question; answers questions with `answer`.
class RecordingSink : public MessageSink {
public:
    struct Entry {
        MessageKind kind;
        std::string text;
    };
    struct Asked {
        std::string text;
        QuestionBox box;
    };
    void Show(MessageKind kind, const std::string& text) override;
    bool Confirm(const std::string& text, const QuestionBox& box) override;

    std::vector<Entry> Entries() const;
    std::vector<std::string> Texts() const;  // texts of all entries, in order
    std::vector<std::string> Questions() const;  // texts of the questions asked, in order
    std::vector<Asked> Questioned() const;       // the questions asked, with their boxes
    std::string Last() const;                // last text, or "" when none
    size_t Count() const;
    void Clear();

    bool answer = true;

private:
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
    std::vector<Asked> questions_;
};

// Installs a sink for the lifetime of the object and restores the previous one.
class ScopedMessageSink {
public:
    explicit ScopedMessageSink(MessageSink& sink) : previous_(SetMessageSink(&sink)) {}
    ~ScopedMessageSink() { SetMessageSink(previous_); }
    ScopedMessageSink(const ScopedMessageSink&) = delete;
    ScopedMessageSink& operator=(const ScopedMessageSink&) = delete;

private:
    MessageSink* previous_;
};

}  // namespace bh
