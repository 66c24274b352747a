// The About box: the program's identity with its version and links, the
// System page with this machine's data, the scrolling credits and the
// release notes. Help > About shows a new one modally.
#pragma once

#include <QDialog>
#include <QTimer>

#include "about_system_info.h"
#include "go_to_web.h"

class QLabel;
class QPushButton;
class QTabWidget;
class QTextEdit;

namespace ui {
class TAnimatedPicture;
class TDialogProvider;
class TddgMarquee;
class TLightupLabel;
}  // namespace ui

namespace app {

// The texts of the link failure box.
inline constexpr char kConnectFailedText[] = "Impossible to Connect...";
inline constexpr char kConnectFailedCaption[] = "Error";
// The subject of a feedback message started from the box.
inline constexpr char kFeedbackSubject[] = "Hi!";

class TAboutBox2 : public QDialog {
  Q_OBJECT

 public:
  // Questions to the user (the link failure box) go to dialogs.
  explicit TAboutBox2(ui::TDialogProvider& dialogs, QWidget* parent = nullptr);
  ~TAboutBox2() override;

  // ---- Components ----
  QTabWidget* PageControl1 = nullptr;
  QWidget *TabSheet1 = nullptr, *TabSheet2 = nullptr, *TabSheet3 = nullptr, *TabSheet4 = nullptr;
  // About me...
  QLabel *ProgramIcon = nullptr, *Logo = nullptr, *Label1 = nullptr;
  QLabel *Label11 = nullptr, *Label5 = nullptr;  // version, copyright
  QLabel *Label3 = nullptr, *Label4 = nullptr;   // credit lines
  ui::TLightupLabel *LightupLabel1 = nullptr;    // mail
  ui::TLightupLabel *LightupLabel2 = nullptr, *LightupLabel3 = nullptr;
  ui::TAnimatedPicture *Image2 = nullptr, *Image3 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  // System
  QLabel *txtPlatform = nullptr, *txtMajor = nullptr, *txtMinor = nullptr, *PhysMem = nullptr, *FreeRes = nullptr,
         *txtArch = nullptr, *txtType = nullptr, *txtNum = nullptr;
  // Credits
  ui::TddgMarquee* Marquee2 = nullptr;
  QLabel *Image4 = nullptr, *Image5 = nullptr, *Image6 = nullptr;
  ui::TLightupLabel *LightupLabel4 = nullptr, *LightupLabel5 = nullptr, *LightupLabel6 = nullptr;
  // What's New
  QTextEdit* RichEdit1 = nullptr;

  QTimer Timer1;
  ui::TGoToWeb GoToWeb1;

  // ---- Handlers ----
  void FormCreate();
  void Timer1Timer();
  void PageControl1Change(int index);
  void Marquee2Done();
  void LightupLabel2Click(ui::TLightupLabel& sender);
  void UPGlowLabel2Click(ui::TLightupLabel& sender);
  void BitBtn1Click();

  // Fills the System page from the given data (FormCreate reads this machine's).
  void ShowSystemData(const TMemoryStatus& memory, const TSystemInfo& system, const TVersionInfo& version);

 private:
  void CreateAboutPage();
  void CreateSystemPage();
  void CreateCreditsPage();
  void CreateWhatsNewPage();
  ui::TLightupLabel* WebLink(const char* address, QWidget* parent);
  // The credits page's pictures and links.
  void ShowCreditsExtras(bool visible);
  void ConnectFailed();

  ui::TDialogProvider& dialogs_;
};

}  // namespace app
