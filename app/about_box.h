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

class TAboutBox : public QDialog {
  Q_OBJECT

 public:
  // Questions to the user (the link failure box) go to dialogs.
  explicit TAboutBox(ui::TDialogProvider& dialogs, QWidget* parent = nullptr);
  ~TAboutBox() override;

  // ---- Components ----
  QTabWidget* Pages = nullptr;
  QWidget *AboutPage = nullptr, *SystemPage = nullptr, *CreditsPage = nullptr, *WhatsNewPage = nullptr;
  // About me...
  QLabel *ProgramIcon = nullptr, *Logo = nullptr, *ProgramName = nullptr;
  QLabel *VersionText = nullptr, *CopyrightText = nullptr;
  QLabel *DescriptionLine = nullptr, *EngineLine = nullptr;
  ui::TLightupLabel* MailLink = nullptr;
  ui::TLightupLabel *WebSiteLink = nullptr, *KnowledgeBaseLink = nullptr;
  ui::TAnimatedPicture *TreeAnimation = nullptr, *BookAnimation = nullptr;
  QPushButton* OkButton = nullptr;
  // System
  QLabel *txtPlatform = nullptr, *txtMajor = nullptr, *txtMinor = nullptr, *PhysMem = nullptr, *FreeRes = nullptr,
         *txtArch = nullptr, *txtType = nullptr, *txtNum = nullptr;
  // Credits
  ui::TddgMarquee* Credits = nullptr;
  QLabel *CreditsDrumPicture = nullptr, *CreditsQuillPicture = nullptr, *CreditsBookPicture = nullptr;
  ui::TLightupLabel *CreditsWebSiteLink = nullptr, *CreditsQtLink = nullptr, *CreditsZlibLink = nullptr;
  // What's New
  QTextEdit* WhatsNewText = nullptr;

  QTimer AnimationTimer;
  ui::TGoToWeb WebLauncher;

  // ---- Handlers ----
  void FormCreate();
  void AnimationTimerTimer();
  void PagesChange(int index);
  void CreditsDone();
  void WebLinkClick(ui::TLightupLabel& sender);
  void MailLinkClick(ui::TLightupLabel& sender);
  void OkButtonClick();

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
