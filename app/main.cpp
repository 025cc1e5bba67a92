// kestrane: the year-end carry-forward window.
#include <QApplication>

#include "app/frm_kestrane.h"
#include "app/qt_dialogs.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  application.setFont(kestrane::app::windowFont());

  kestrane::app::QtDialogs dialogs;
  kestrane::app::TFormKestrane FormKestrane(dialogs);
  dialogs.setParentWidget(&FormKestrane);
  FormKestrane.show();
  return application.exec();
}
