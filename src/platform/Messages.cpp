/*
 * Routes message boxes to the sink in force: a stderr printer that takes each question's default
 * answer, until SetMessageSink installs another, such as RecordingSink, which stores texts and
 * questions under a mutex for tests.
 */
#include "platform/Messages.h"

#include <atomic>
#include <cstdio>

namespace bh {
namespace {

class StderrSink : public MessageSink {
public:
    // Errors get an "Error: " prefix; plain messages are printed as they are.
    void Show(MessageKind kind, const std::string& text) override {
        std::fprintf(stderr, "%s%s\n", kind == MessageKind::Error ? "Error: " : "", text.c_str());
    }
    // Nobody can answer: the question takes its default answer.
    bool Confirm(const std::string& text, const QuestionBox& box) override {
        std::fprintf(stderr, "%s: %s [%s]\n", box.caption.c_str(), text.c_str(), box.defaultProceeds ? "yes" : "no");
        return box.defaultProceeds;
    }
};

StderrSink g_stderr_sink;
std::atomic<MessageSink*> g_sink{nullptr};

}  // namespace

MessageSink& Messages() {
    MessageSink* s = g_sink.load();
    return s ? *s : g_stderr_sink;
}

// The swap is atomic and returns the sink it replaced, which ScopedMessageSink puts back.
MessageSink* SetMessageSink(MessageSink* sink) { return g_sink.exchange(sink); }

void RecordingSink::Show(MessageKind kind, const std::string& text) {
    // Every member locks the same mutex, so texts shown from several threads are each stored whole
    // and read back as copies.
    std::lock_guard lock(mutex_);
    entries_.push_back({kind, text});
}

bool RecordingSink::Confirm(const std::string& text, const QuestionBox& box) {
    std::lock_guard lock(mutex_);
    questions_.push_back({text, box});
    // Questions are recorded like messages and answered with the answer field, true unless a test
    // changes it.
    return answer;
}

std::vector<RecordingSink::Entry> RecordingSink::Entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> RecordingSink::Texts() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_) out.push_back(e.text);
    return out;
}

std::vector<std::string> RecordingSink::Questions() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& q : questions_) out.push_back(q.text);
    return out;
}

std::vector<RecordingSink::Asked> RecordingSink::Questioned() const {
    std::lock_guard lock(mutex_);
    return questions_;
}

std::string RecordingSink::Last() const {
    std::lock_guard lock(mutex_);
    return entries_.empty() ? std::string() : entries_.back().text;
}

size_t RecordingSink::Count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

void RecordingSink::Clear() {
    std::lock_guard lock(mutex_);
    // Clear empties both lists; answer stays as it was.
    entries_.clear();
    questions_.clear();
}

}  // namespace bh
