// Controls that take their own keys while they have the keyboard focus.
#pragma once

class QComboBox;
class QWidget;

namespace quorvane {

// Lets `box` take the keyboard focus when clicked and keep the keys typed
// into it: plain keys (digits, letters, arrows; no Ctrl or Alt) go to the
// list, not to the window's single-key shortcuts, so typing "16384" into
// the size list never zooms. Choosing an entry, or Esc, hands the focus
// back to `back`, where the shortcuts work again. Never fails.
void keep_own_keys(QComboBox* box, QWidget* back);

}  // namespace quorvane
