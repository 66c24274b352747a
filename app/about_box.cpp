/*
 * Builds a fixed-size dialog of four tabs in its constructor, then keeps it alive through a timer,
 * signals and callbacks. The page builders must run first, because the handlers and ShowSystemData
 * use the widgets they create without testing for null. Two things move: AnimationTimer swaps two
 * animations on the first tab, and a marquee scrolls the credits and calls back at its end, when
 * pictures and links take its place. Link clicks go through the one WebLauncher, and a launch that
 * reports failure ends in a message box from the dialog provider.
 */
#include "about_box.h"

#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include "about_pictures.h"
#include "animated_picture.h"
#include "dialog_provider.h"
#include "lightup_label.h"
#include "marquee.h"
#include "program_version.h"
#include "rtf_reader.h"

// Resources of a static library need their initialiser called by name, and
// outside any namespace.
static void InitAboutResources() { Q_INIT_RESOURCE(about); }

namespace app {

namespace {

// Both the visible text of a link and the address it opens, since the click handlers read the
// address back from the label.
const char kWebSite[] = "www.orba-quillon.example";
const char kKnowledgeBaseSite[] = "www.orba-quillon.example/kb";
const char kFeedbackAddress[] = "feedback@orba-quillon.example";

const char* const kCreditLines[] = {
    "Orba Quillon",
    "a knowledge-base browser",
    "",
    "Design and programming",
    "The Orba Quillon authors",
    "",
    "KELMAR database engine",
    "data, index and BLOB files,",
    "byte-range locks for many users",
    "",
    "Rich text reader and writer",
    "Content archive codec",
    "",
    "Pictures and animations",
    "drawn by the program itself",
    "",
    "Built with",
    "Qt 6, zlib and ICU",
    "",
    "Thank you for reading!",
};

QString Text(const char* utf8) { return QString::fromUtf8(utf8); }

// The frames are painted on a transparent ground, so the palette gives the widget an opaque white
// one. This matters where two animations share a place: the upper one then hides the lower
// completely.
ui::TAnimatedPicture* Animation(std::vector<QPixmap> frames, int interval, QWidget* parent) {
  auto* picture = new ui::TAnimatedPicture(parent);
  picture->SetFrames(std::move(frames));
  picture->SetInterval(interval);
  picture->SetAnimating(true);
  picture->setAutoFillBackground(true);
  QPalette white = picture->palette();
  white.setColor(QPalette::Window, Qt::white);
  picture->setPalette(white);
  return picture;
}

// Returns the label it was given, so that it can wrap a new QLabel inside another call. The font
// is copied, changed and set again because a widget's own font can't be edited in place.
QLabel* Bold(QLabel* label) {
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

QFrame* Bevel(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  frame->setLineWidth(2);
  return frame;
}

}  // namespace

// dialogs is kept as a reference, not copied, so the provider must outlive the box.
TAboutBox::TAboutBox(ui::TDialogProvider& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), dialogs_(dialogs) {
  InitAboutResources();
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  setFixedSize(370, 374);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  Pages = new QTabWidget(this);
  Pages->setObjectName(QStringLiteral("Pages"));
  layout->addWidget(Pages);
  // The order of these calls fixes the tab numbers that PagesChange tests: 0 is the About page and
  // 2 the credits. If a page is added in front or moved, those numbers must change too.
  CreateAboutPage();
  CreateSystemPage();
  CreateCreditsPage();
  CreateWhatsNewPage();
  // Connected only once the pages exist. QTabWidget emits currentChanged for the first tab it is
  // given, and PagesChange(0) would then call show() on a TreeAnimation that is still null.
  connect(Pages, &QTabWidget::currentChanged, this, &TAboutBox::PagesChange);

  AnimationTimer.setInterval(2500);
  connect(&AnimationTimer, &QTimer::timeout, this, &TAboutBox::AnimationTimerTimer);

  // Needs the fixed size set above, as rect() supplies half the box. On an available area of 1920
  // by 1080 at the origin the centres are (959, 539) and (184, 186), so the box moves to (775,
  // 353). Without a primary screen the position is left to the window system.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  // Comes last because it writes into labels and shows an animation that the page builders made.
  FormCreate();
}

TAboutBox::~TAboutBox() = default;

void TAboutBox::CreateAboutPage() {
  AboutPage = new QWidget;
  AboutPage->setObjectName(QStringLiteral("AboutPage"));
  Pages->addTab(AboutPage, QStringLiteral("About me..."));
  auto* page = new QVBoxLayout(AboutPage);

  auto* head = new QHBoxLayout;
  ProgramIcon = PictureLabel(ProgramIconPicture(QSize(32, 32)), AboutPage);
  ProgramName = new QLabel(QStringLiteral("Orba Quillon "), AboutPage);
  ProgramName->setFont(NameFont(18));
  ProgramName->setStyleSheet(QStringLiteral("color: blue"));
  head->addWidget(ProgramIcon);
  head->addSpacing(6);
  head->addWidget(ProgramName, 1);
  page->addLayout(head);

  auto* body = new QHBoxLayout;
  auto* pictures = new QVBoxLayout;
  Logo = PictureLabel(LogoPicture(QSize(125, 100)), AboutPage);
  pictures->addWidget(Logo, 0, Qt::AlignHCenter);
  QFrame* bevel = Bevel(AboutPage);
  // The frame leaves a margin of 4 on each side of the animations, enough for its line of 2: 4 +
  // 121 + 4 = 129 across and 4 + 101 + 4 = 109 down.
  bevel->setFixedSize(129, 109);
  // Both animations at the same place; AnimationTimer lets them take turns.
  TreeAnimation = Animation(TreeFrames(QSize(120, 100)), 400, bevel);
  // Siblings stack in order of creation, so while both animations are shown the book covers the
  // tree.
  BookAnimation = Animation(BookFrames(QSize(120, 100)), 120, bevel);
  for (ui::TAnimatedPicture* image : {TreeAnimation, BookAnimation}) image->setGeometry(4, 4, 121, 101);
  TreeAnimation->hide();
  pictures->addWidget(bevel, 0, Qt::AlignHCenter);
  pictures->addStretch();
  body->addLayout(pictures);

  auto* identity = new QVBoxLayout;
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(Bold(new QLabel(QStringLiteral("Version: "), AboutPage)));
  VersionText = new QLabel(Text(kProgramVersion), AboutPage);
  versionRow->addWidget(VersionText, 1);
  identity->addLayout(versionRow);
  CopyrightText = new QLabel(Text(kCopyright), AboutPage);
  CopyrightText->setWordWrap(true);
  identity->addWidget(CopyrightText);
  identity->addSpacing(10);
  DescriptionLine = new QLabel(QStringLiteral("A browser for knowledge bases of topics, with tutorials, examples and "
                                              "your own notes."),
                               AboutPage);
  DescriptionLine->setWordWrap(true);
  identity->addWidget(DescriptionLine);
  EngineLine = new QLabel(QStringLiteral("Its tables are kept by KELMAR, a small multi-user database engine "
                                         "that is part of the program."),
                          AboutPage);
  EngineLine->setWordWrap(true);
  identity->addWidget(EngineLine);
  identity->addSpacing(10);
  identity->addWidget(new QLabel(QStringLiteral("On the web:"), AboutPage));
  WebSiteLink = WebLink(kWebSite, AboutPage);
  KnowledgeBaseLink = WebLink(kKnowledgeBaseSite, AboutPage);
  identity->addWidget(WebSiteLink);
  identity->addWidget(KnowledgeBaseLink);
  identity->addSpacing(4);
  identity->addWidget(new QLabel(QStringLiteral("Write to us:"), AboutPage));
  MailLink = new ui::TLightupLabel(Text(kFeedbackAddress), AboutPage);
  MailLink->setObjectName(QStringLiteral("MailLink"));
  MailLink->OnClick = [this](ui::TLightupLabel& sender) { MailLinkClick(sender); };
  identity->addWidget(MailLink);
  identity->addStretch();
  body->addLayout(identity, 1);
  page->addLayout(body, 1);

  OkButton = new QPushButton(QStringLiteral("OK"), AboutPage);
  OkButton->setObjectName(QStringLiteral("OkButton"));
  OkButton->setDefault(true);
  connect(OkButton, &QPushButton::clicked, this, &TAboutBox::OkButtonClick);
  page->addWidget(OkButton, 0, Qt::AlignRight);
}

// The label's text is its only record of the address. WebLinkClick opens what the label shows at
// the time of the click, so changing the text changes the target as well.
ui::TLightupLabel* TAboutBox::WebLink(const char* address, QWidget* parent) {
  auto* label = new ui::TLightupLabel(Text(address), parent);
  label->OnClick = [this](ui::TLightupLabel& sender) { WebLinkClick(sender); };
  return label;
}

void TAboutBox::CreateSystemPage() {
  SystemPage = new QWidget;
  SystemPage->setObjectName(QStringLiteral("SystemPage"));
  Pages->addTab(SystemPage, QStringLiteral("System"));
  auto* page = new QVBoxLayout(SystemPage);
  QLabel* heading = Bold(new QLabel(QStringLiteral("System Data  "), SystemPage));
  // Starts from the label's bold font, so the larger heading stays bold.
  QFont big = heading->font();
  big.setPointSize(12);
  heading->setFont(big);
  heading->setStyleSheet(QStringLiteral("color: blue"));
  page->addWidget(heading);
  page->addSpacing(8);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 1);
  // Each row ties a caption to the member that will point to its value label, so one loop can
  // build the grid and set the members. A new value needs a row here and a line in ShowSystemData.
  const struct {
    const char* Caption;
    QLabel* TAboutBox::*Value;
    const char* Name;
  } rows[] = {
      {"Platform:", &TAboutBox::txtPlatform, "txtPlatform"},
      {"Major version:", &TAboutBox::txtMajor, "txtMajor"},
      {"Minor version:", &TAboutBox::txtMinor, "txtMinor"},
      {"Physical Memory Available :", &TAboutBox::PhysMem, "PhysMem"},
      {"System Resources in use:", &TAboutBox::FreeRes, "FreeRes"},
      {"Processor Architecture:", &TAboutBox::txtArch, "txtArch"},
      {"Processor Type:", &TAboutBox::txtType, "txtType"},
      {"Number of processors:", &TAboutBox::txtNum, "txtNum"},
  };
  int row = 0;
  for (const auto& r : rows) {
    grid->addWidget(new QLabel(Text(r.Caption), SystemPage), row, 0, Qt::AlignTop);
    // The placeholder stands until ShowSystemData writes the real value.
    QLabel* value = Bold(new QLabel(Text(kUnknownValueText), SystemPage));
    value->setObjectName(Text(r.Name));
    value->setWordWrap(true);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    this->*(r.Value) = value;
    ++row;
  }
  page->addLayout(grid);
  page->addStretch();
}

void TAboutBox::CreateCreditsPage() {
  CreditsPage = new QWidget;
  CreditsPage->setObjectName(QStringLiteral("CreditsPage"));
  Pages->addTab(CreditsPage, QStringLiteral("Credits"));
  auto* page = new QVBoxLayout(CreditsPage);
  QFrame* bevel = Bevel(CreditsPage);
  bevel->setFixedSize(333, 308);
  page->addWidget(bevel, 0, Qt::AlignCenter);

  Credits = new ui::TddgMarquee(bevel);
  Credits->setObjectName(QStringLiteral("Credits"));
  Credits->setGeometry(4, 4, 325, 300);
  Credits->SetTextColor(Qt::blue);
  QStringList lines;
  for (const char* line : kCreditLines) lines << Text(line);
  Credits->SetItems(lines);
  Credits->OnDone = [this](ui::TddgMarquee&) { CreditsDone(); };

  // Shown on the empty marquee once the text has scrolled through.
  const QSize pictureSize(64, 64);
  // These are children of the marquee, placed by hand in its coordinates. Being 64 wide at x 40,
  // 130 and 220, they have gaps of 26 between them and margins of 40 and 41 in the width of 325.
  CreditsDrumPicture = PictureLabel(CreditPicture(0, pictureSize), Credits);
  CreditsQuillPicture = PictureLabel(CreditPicture(1, pictureSize), Credits);
  CreditsBookPicture = PictureLabel(CreditPicture(2, pictureSize), Credits);
  CreditsDrumPicture->move(40, 40);
  CreditsQuillPicture->move(130, 40);
  CreditsBookPicture->move(220, 40);
  CreditsDrumPicture->hide();
  CreditsBookPicture->hide();
  CreditsWebSiteLink = WebLink(kWebSite, Credits);
  CreditsQtLink = WebLink("www.qt.io", Credits);
  CreditsZlibLink = WebLink("www.zlib.net", Credits);
  int y = 150;
  for (ui::TLightupLabel* link : {CreditsWebSiteLink, CreditsQtLink, CreditsZlibLink}) {
    // No layout sizes these links, so each must take the size of its text before its width can
    // serve for centring. A link 125 wide goes to x = (325 - 125) / 2 = 100; the three stand at y
    // 150, 180 and 210.
    link->adjustSize();
    link->move((Credits->width() - link->width()) / 2, y);
    link->hide();
    y += 30;
  }
}

void TAboutBox::CreateWhatsNewPage() {
  WhatsNewPage = new QWidget;
  WhatsNewPage->setObjectName(QStringLiteral("WhatsNewPage"));
  Pages->addTab(WhatsNewPage, QStringLiteral("What's New"));
  auto* page = new QVBoxLayout(WhatsNewPage);
  WhatsNewText = new QTextEdit(WhatsNewPage);
  WhatsNewText->setObjectName(QStringLiteral("WhatsNewText"));
  WhatsNewText->setReadOnly(true);
  WhatsNewText->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  WhatsNewText->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFile notes(QStringLiteral(":/about/whats_new.rtf"));
  // The path lies in the resources that InitAboutResources registers at the start of the
  // constructor. If it can't be opened, the page simply stays empty.
  if (notes.open(QIODevice::ReadOnly)) rtf::ReadRTF(notes.readAll(), *WhatsNewText->document());
  WhatsNewText->moveCursor(QTextCursor::Start);
  page->addWidget(WhatsNewText);
}

void TAboutBox::FormCreate() {
  ShowSystemData(ReadMemoryStatus(), ReadSystemInfo(), ReadVersionInfo());
  TreeAnimation->show();
  AnimationTimer.start();
}

void TAboutBox::ShowSystemData(const TMemoryStatus& memory, const TSystemInfo& system, const TVersionInfo& version) {
  // Passed on as UTF-8, since the group separator isn't an ASCII character in every locale.
  const std::string separator = QLocale().groupSeparator().toStdString();
  PhysMem->setText(QString::fromStdString(MemoryText(memory.TotalPhysicalKB, separator)));
  FreeRes->setText(QString::fromStdString(MemoryLoadText(memory.MemoryLoad)));
  txtArch->setText(QString::fromStdString(ArchitectureText(system.ProcessorArchitecture)));
  txtType->setText(QString::fromStdString(ProcessorTypeText(system.ProcessorType, system.ProcessorName)));
  txtNum->setText(QString::number(system.NumberOfProcessors));
  txtPlatform->setText(QString::fromStdString(PlatformText(version.PlatformId)));
  txtMajor->setText(QString::number(version.MajorVersion));
  txtMinor->setText(QString::number(version.MinorVersion));
}

// isVisibleTo(this) asks whether the book would show with the dialog open, so it is also false
// while another tab hides the About page. The timer isn't stopped then: each tick just leaves the
// book shown and the tree hidden, and the swapping goes on after the return.
void TAboutBox::AnimationTimerTimer() {
  if (BookAnimation->isVisibleTo(this)) {
    BookAnimation->hide();
    TreeAnimation->show();
  } else {
    BookAnimation->show();
    TreeAnimation->hide();
  }
}

// The System and What's New pages need nothing here. Calling start() on a running timer begins its
// 2500 ms afresh, so what is seen on returning to the first page stays for a full turn.
void TAboutBox::PagesChange(int index) {
  if (index == 0) {
    TreeAnimation->show();
    AnimationTimer.start();
  } else if (index == 2) {
    // The pictures and links may still be there from an earlier run, and as children of the
    // marquee they would lie over the scrolling text.
    ShowCreditsExtras(false);
    Credits->Start();
  }
}

void TAboutBox::CreditsDone() { ShowCreditsExtras(true); }

void TAboutBox::ShowCreditsExtras(bool visible) {
  // The list's type is spelled out because it mixes QLabel and TLightupLabel pointers, from which
  // the compiler can't deduce a common one.
  for (QWidget* w : std::initializer_list<QWidget*>{CreditsDrumPicture, CreditsQuillPicture, CreditsBookPicture,
                                                    CreditsWebSiteLink, CreditsQtLink, CreditsZlibLink})
    w->setVisible(visible);
}

void TAboutBox::WebLinkClick(ui::TLightupLabel& sender) {
  WebLauncher.Url = sender.text();
  if (!WebLauncher.Execute()) ConnectFailed();
}

void TAboutBox::MailLinkClick(ui::TLightupLabel& sender) {
  WebLauncher.MailAddress = sender.text();
  WebLauncher.Subject = Text(kFeedbackSubject);
  // The web links use the same launcher, so an address left by an earlier click is cleared before
  // the mail is sent.
  WebLauncher.Url.clear();
  if (!WebLauncher.SendMail()) ConnectFailed();
}

void TAboutBox::ConnectFailed() {
  dialogs_.MessageBox(this, ui::TMessageKind::mkError, Text(kConnectFailedCaption), Text(kConnectFailedText), ui::mbOK);
}

// Closes the box with the result Accepted, which also ends a modal exec().
void TAboutBox::OkButtonClick() { accept(); }

}  // namespace app
