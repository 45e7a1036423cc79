// Calibration by playing through the window, over the virtual MIDI system: the notes the window
// routes reach the dialog; the player's choice puts the calibration on both routes (or the
// proposed tweak on the slider) and keeps it in the keyboard's own section of the settings
// file, every other byte as it was; it is loaded at the next start; a section that is not valid
// is said once in the log and leaves the fixed correction.
#include <gtest/gtest.h>

#include "app/MainWin.h"
#include "app/calibration/Calibration.h"
#include "app/calibration/CalibrationStore.h"
#include "app/calibration/SyntheticPlayer.h"
#include "app_event_loop.h"
#include "app_window_fixture.h"
#include "platform/midiservice/virtual/VirtualMidi.h"

namespace {

using Bytes = std::vector<BYTE>;
const std::string kIn1 = "KESTRA", kIn2 = "MIDIIN2 (KESTRA)", kOut1 = "KES", kOut2 = "KES 2";
const std::string kSettings =
    "; mine\n[Morvane]\ntweak=12\nMIDIIN1=KESTRA\nMIDIIN2=MIDIIN2 (KESTRA)\nMIDIOUT1=KES\n"
    "MIDIOUT2=KES 2\nminimized=0\n[Other]\nkeep=1\n";

class TouchCalibrationTest : public WindowFixture {
 protected:
  void SetUp() override {
    WindowFixture::SetUp();
    driver_ = std::make_shared<platform::VirtualMidiDriver>(std::vector<std::string>{kIn1, kIn2},
                                                            std::vector<std::string>{kOut1, kOut2});
    platform::SetMidiDriver(driver_);
  }
  void TearDown() override {
    WindowFixture::TearDown();
    platform::SetMidiDriver(nullptr);
  }
  void Start() {
    form_ = std::make_unique<TForm1>(*application_);
    form_->show();
    ASSERT_TRUE(AllOpen());
  }
  // Sends a Note On into `input` and waits until the window has routed it; returns what went
  // out.
  Bytes Route(const std::string& input, const std::string& output, BYTE note, BYTE velocity) {
    const std::size_t before = driver_->SentCount(output);
    EXPECT_TRUE(driver_->InjectShort(input, Pack(0x90, note, velocity)));
    if (!WaitUntil([&] { return driver_->SentCount(output) == before + 1; })) return {};
    return driver_->Sent(output).back().bytes;
  }
  // Opens the dialog and plays the synthetic pianist into input 1 and 2 through the window, band
  // by band, each note released by a Note On of velocity 0.
  TCalibrationDialog& Calibrate() {
    form_->TouchCalibration().actCalibrate->trigger();
    auto* dialog = form_->findChild<TCalibrationDialog*>();
    EXPECT_NE(dialog, nullptr);
    calibration::TSyntheticPlayer player(1);
    for (const calibration::TBand band : calibration::kBands) {
      dialog->btnBands[static_cast<int>(band)]->click();
      for (int i = 0; i < 110; ++i) {
        const calibration::TPlayedNote n = player.Play(band);
        const bool first = i % 2 == 0;
        Route(first ? kIn1 : kIn2, first ? kOut1 : kOut2, n.note, n.velocity);
        Route(first ? kIn1 : kIn2, first ? kOut1 : kOut2, n.note, 0);
      }
    }
    dialog->Refresh();
    EXPECT_TRUE(dialog->Analysis().calibration) << dialog->Analysis().problem;
    return *dialog;
  }
  std::string Section() const { return calibration::CalibrationSection(kIn1); }

  std::shared_ptr<platform::VirtualMidiDriver> driver_;
};

TEST_F(TouchCalibrationTest, TheCalibrationChosenCorrectsBothRoutesAndIsKeptForTheKeyboard) {
  WriteSettings(kSettings);
  Start();
  EXPECT_FALSE(form_->TouchCalibration().actUseCalibration->isEnabled());
  TCalibrationDialog& dialog = Calibrate();
  const calibration::TCalibration made = *dialog.Analysis().calibration;
  dialog.btnUseCalibration->click();

  EXPECT_TRUE(form_->TouchCalibration().Active());
  EXPECT_TRUE(form_->TouchCalibration().actUseCalibration->isChecked());
  EXPECT_FALSE(form_->sl_tweak->isEnabled());
  EXPECT_EQ(form_->l_tweak->text(), "Tweak: calibrated");
  const auto table = calibration::MakeTable(made);
  // A soft black key on each pair, a white key, and what the calibration leaves alone.
  EXPECT_EQ(Route(kIn1, kOut1, 61, 20), (Bytes{0x90, 61, table->Sent(61, 20)}));
  EXPECT_EQ(form_->l_vel->text(), QString::asprintf("Vel: 14 > %02X", table->Sent(61, 20)));
  EXPECT_EQ(Route(kIn2, kOut2, 70, 30), (Bytes{0x90, 70, table->Sent(70, 30)}));
  EXPECT_EQ(form_->l_vel->text(), QString("Vel: 30 > %1").arg(table->Sent(70, 30)));
  EXPECT_EQ(Route(kIn1, kOut1, 60, 127), (Bytes{0x90, 60, table->Sent(60, 127)}));
  EXPECT_EQ(Route(kIn1, kOut1, 107, 100), (Bytes{0x90, 107, 100})) << "outside 22 to 106";

  // Kept in its own section after everything the file held, which stays as it was.
  const std::string file = ReadSettingsFile();
  ASSERT_EQ(file.substr(0, kSettings.size()), kSettings);
  // Built by appending: GCC 12 warns, wrongly, of an overlap in "[" + string.
  std::string header = "[";
  header.append(Section()).append("]");
  EXPECT_EQ(file.compare(kSettings.size(), header.size(), header), 0) << file;

  // The next start corrects from the first note, and saving the settings leaves it alone.
  form_->close();
  const std::string saved = ReadSettingsFile();
  EXPECT_EQ(saved.substr(kSettings.size()), file.substr(kSettings.size()));
  form_.reset();
  Start();
  EXPECT_TRUE(form_->TouchCalibration().Active());
  EXPECT_EQ(form_->l_tweak->text(), "Tweak: calibrated");
  EXPECT_EQ(Route(kIn1, kOut1, 61, 20), (Bytes{0x90, 61, table->Sent(61, 20)}));

  // Turned off from the menu: the fixed correction with the slider's tweak, also after a start.
  form_->TouchCalibration().actUseCalibration->trigger();
  EXPECT_FALSE(form_->TouchCalibration().Active());
  EXPECT_TRUE(form_->sl_tweak->isEnabled());
  EXPECT_EQ(form_->l_tweak->text(), "Tweak: 12");
  EXPECT_EQ(Route(kIn1, kOut1, 61, 20), (Bytes{0x90, 61, 8}));
  form_.reset();
  Start();
  EXPECT_FALSE(form_->TouchCalibration().Active());
  EXPECT_TRUE(form_->TouchCalibration().actUseCalibration->isEnabled());
}

TEST_F(TouchCalibrationTest, TheProposedTweakGoesOnTheSliderAndClosingChangesNothing) {
  WriteSettings(kSettings);
  Start();
  TCalibrationDialog& dialog = Calibrate();
  dialog.btnClose->click();
  EXPECT_FALSE(form_->TouchCalibration().Active());
  EXPECT_EQ(ReadSettingsFile(), kSettings);
  EXPECT_EQ(form_->sl_tweak->Value(), 12);

  TCalibrationDialog& again = Calibrate();  // a dialog opened again goes on from there
  const int proposed = again.Analysis().proposedTweak;
  again.btnSetTweak->click();
  EXPECT_EQ(form_->sl_tweak->Value(), proposed);
  EXPECT_FALSE(form_->TouchCalibration().Active());
  EXPECT_EQ(ReadSettingsFile(), kSettings) << "the fixed correction needs no section";
}

TEST_F(TouchCalibrationTest, ASectionThatIsNotValidIsSaidOnceAndTheFixedCorrectionApplies) {
  std::string broken = kSettings + "[";
  broken.append(Section()).append("]\nversion=1\ncurve=1:1 64:90 30:127\n");
  WriteSettings(broken);
  Start();
  EXPECT_FALSE(form_->TouchCalibration().Active());
  EXPECT_EQ(Route(kIn1, kOut1, 61, 20), (Bytes{0x90, 61, 8}));
  emit form_->cmbOutput->activated(form_->cmbOutput->currentIndex());  // opens all four again
  int lines = 0;
  for (const QString& line : LogLines()) lines += line.startsWith("Calibration of KESTRA");
  EXPECT_EQ(lines, 1);
  form_->close();
  EXPECT_EQ(ReadSettingsFile(), broken) << "never rewritten unless the player calibrates again";
}

}  // namespace
