#pragma once
// What every window test stands on: a settings directory of its own (XDG_CONFIG_HOME points
// there), the application, and the window, destroyed before the application. A test makes the
// window once it has set up the MIDI driver. Main thread.
#include <gtest/gtest.h>

#include <QStringList>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "app/MainWin.h"
#include "app_temp_dir.h"

class WindowFixture : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1); }
  void TearDown() override {
    form_.reset();
    application_.reset();
  }

  std::filesystem::path SettingsPath() const { return dir_.path() / "Morvane.ini"; }
  void WriteSettings(const std::string& content) const {
    std::ofstream(SettingsPath(), std::ios::binary) << content;
  }
  std::string ReadSettingsFile() const {
    std::ifstream in(SettingsPath(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  bool AllOpen() const {
    return form_->MIDIInput1->IsOpen() && form_->MidiOutput1->IsOpen() &&
           form_->MidiInput2->IsOpen() && form_->MidiOutput2->IsOpen();
  }
  QStringList LogLines() const {
    QStringList lines;
    for (int i = 0; i < form_->lstLog->count(); ++i) lines << form_->lstLog->item(i)->text();
    return lines;
  }

  TempDir dir_;
  std::unique_ptr<platform::TApplication> application_ =
      std::make_unique<platform::TApplication>("Morvane");
  std::unique_ptr<TForm1> form_;
};
