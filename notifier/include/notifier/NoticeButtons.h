#pragma once

class QPushButton;

// The look of the notifier's dialog buttons: dark rounded buttons with a pointing-hand cursor,
// the one main action of a dialog in blue.
namespace notice_buttons {

enum class Kind { Plain, Primary };

void style(QPushButton *button, Kind kind = Kind::Plain);

} // namespace notice_buttons
