#pragma once
// Closes every real message box as soon as it is shown, counting them and keeping the
// last one's text. After `limit` boxes it calls `stop`, so that a box that keeps coming
// back ends the test instead of hanging it.
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include <functional>
#include <string>

namespace bhtest {

class MessageBoxCloser {
public:
    explicit MessageBoxCloser(std::function<void()> stop, int limit = 5) : stop_(std::move(stop)), limit_(limit) {
        timer_.setInterval(0);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            ++count_;
            text_ = box->text().toStdString();
            box->reject();
            if (count_ >= limit_ && stop_) stop_();
        });
        timer_.start();
    }
    void Stop() { timer_.stop(); }
    int Count() const { return count_; }
    const std::string& LastText() const { return text_; }

private:
    QTimer timer_;
    std::function<void()> stop_;
    int limit_;
    int count_ = 0;
    std::string text_;
};

}  // namespace bhtest
