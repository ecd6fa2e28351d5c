// Driving the window's modal dialogs from a test: each time a dialog is
// shown (again), the next step of a script runs on it once the dialog's
// own event loop is running, as a user's clicks would come.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>
#include <utility>

namespace test_support {

class ModalScript : public QObject {
public:
    using Step = std::function<void(QDialog* shown)>;

    explicit ModalScript(std::deque<Step> steps) : steps_(std::move(steps)) { qApp->installEventFilter(this); }
    ~ModalScript() override {
        qApp->removeEventFilter(this);
        EXPECT_TRUE(steps_.empty()) << steps_.size() << " dialog steps never ran: a dialog did not appear";
    }
    ModalScript(const ModalScript&) = delete;
    ModalScript& operator=(const ModalScript&) = delete;

    int shown() const { return shown_; }

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(object); dialog && dialog->isWindow()) {
                ++shown_;
                QPointer<QDialog> target(dialog);
                QTimer::singleShot(0, this, [this, target] {
                    if (!target || !target->isVisible()) return;
                    if (steps_.empty()) {
                        ADD_FAILURE() << "an unexpected dialog appeared: " << target->windowTitle().toStdString();
                        target->reject();
                        return;
                    }
                    Step step = std::move(steps_.front());
                    steps_.pop_front();
                    step(target);
                });
            }
        return false;
    }

private:
    std::deque<Step> steps_;
    int shown_ = 0;
};

}  // namespace test_support
