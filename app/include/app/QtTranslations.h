#pragma once

class QCoreApplication;

// Qt's own texts in Chinese, as the rest of the program speaks: the buttons and labels that Qt
// draws itself (the file dialogs' "打开", "保存", "取消", the text fields' edit menu) come from
// Qt's Chinese catalogues in Qt's translations folder. The translators are children of the
// application; a second call changes nothing. Returns false, and Qt's texts stay in English, when
// the base catalogue is missing.
bool installQtTranslations(QCoreApplication &application);
