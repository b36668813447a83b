/*
 * Gives notifier push buttons a shared dark look through Qt style sheets. style() sets a
 * pointing-hand cursor and applies the base sheet, with the primary sheet appended for
 * Kind::Primary so its blue backgrounds win over the base ones.
 */
#include <notifier/NoticeButtons.h>

#include <QPushButton>

namespace {

const char *BaseStyle =
    "QPushButton { border: 1px solid transparent; border-radius: 5px; padding: 3px 12px; min-width: 54px;"
    " font-weight: 600; background: #3A3A3C; color: #FFFFFF; }"
    "QPushButton:enabled:hover { background: #48484A; }"
    "QPushButton:enabled:pressed { background: #2C2C2E; }"
    "QPushButton:focus { border-color: #64A5FF; }"
    "QPushButton:disabled { background: #2C2C2E; color: #777779; }";
// Only enabled states are listed, so a disabled primary button keeps the base sheet's disabled
// colors.
const char *PrimaryStyle =
    "QPushButton:enabled { background: #007AFF; }"
    "QPushButton:enabled:hover { background: #248CFF; }"
    "QPushButton:enabled:pressed { background: #0062CC; }";

} // namespace

namespace notice_buttons {

void style(QPushButton *button, Kind kind)
{
    // A null button is ignored.
    if (!button)
        return;
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(kind == Kind::Primary ? QLatin1String(BaseStyle) + QLatin1String(PrimaryStyle)
                                                : QString::fromLatin1(BaseStyle));
}

} // namespace notice_buttons
