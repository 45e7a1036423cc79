#pragma once
// How the window looks: its controls placed by pixel, their fonts and colours. Nothing here
// reacts to anything; the window (MainWin.h) gives the controls their behaviour. Main thread.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QMainWindow>
#include <QPlainTextEdit>

#include "platform/qt/ListBox.h"
#include "platform/qt/RxSlider.h"

// The controls of the window, children of its client area.
struct TFormControls {
  QFrame* pnlColumnHeading;
  QFrame* Bevel1;
  QLabel* Label1;
  QLabel* Label2;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QLabel* l_tweak;
  QLabel* l_vel;
  platform::TRxSlider* sl_tweak;
  QComboBox* cmbInput;
  QComboBox* cmbOutput;
  QComboBox* cmbInput2;
  QComboBox* cmbOutput2;
  QCheckBox* cb_minimized;
  platform::TListBox* lstLog;
  QFrame* hiddenPanel;  // holds Memo1, never shown
  QPlainTextEdit* Memo1;
};

// Gives `window` its fixed client area, caption font and controls, in their places, with the
// Tab key visiting only the four lists, the slider and the check box.
TFormControls BuildFormControls(QMainWindow& window);

// The window's text in pixels, so that it keeps its size on any screen: Arial, or the fixed-pitch
// Courier New (8 pixels a character), 13 pixels high.
QFont PixelFont(const char* family, bool bold);

// Sets a label's caption and sizes the label to it.
void SetCaption(QLabel& label, const QString& caption);
