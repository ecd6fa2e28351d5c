/*
 * Gives a combo box click focus and an event filter that claims a plain key when Qt offers it as a
 * shortcut override, then lets the key press that follows through to the box, except Esc. The
 * filter is a child of the box, so it lives as long as the box does.
 */
#include "own_keys.hpp"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>

namespace quorvane {

namespace {

class OwnKeys : public QObject {
public:
    OwnKeys(QComboBox* box, QWidget* back) : QObject(box), back_(back) {}

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::ShortcutOverride && event->type() != QEvent::KeyPress) return false;
        auto* key = static_cast<QKeyEvent*>(event);
        // Shift is not in this mask, so shifted keys stay with the box too.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
        if (event->type() == QEvent::ShortcutOverride) {
            // Claimed here, the key comes to the list as a key press
            // instead of starting a shortcut.
            event->accept();
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            back_->setFocus(Qt::OtherFocusReason);
            return true;
        }
        return false;
    }

private:
    QWidget* back_;
};

}  // namespace

void keep_own_keys(QComboBox* box, QWidget* back) {
    box->setFocusPolicy(Qt::ClickFocus);
    box->installEventFilter(new OwnKeys(box, back));
    QObject::connect(box, qOverload<int>(&QComboBox::activated), back,
                     [back] { back->setFocus(Qt::OtherFocusReason); });
}

}  // namespace quorvane
