/*
 * Builds the About dialog in code: four tabs for identity, system data, credits and release notes,
 * filled once by the constructor and then driven by signals. Tab positions matter, because
 * PageControl1Change reacts to indexes 0 and 2. Timer1 swaps two animations on the first page, and
 * the credits marquee calls back through OnDone to bring up pictures and links on top of itself.
 * Clicks on the link labels go through the shared GoToWeb1 member, and a false result from it ends
 * in ConnectFailed.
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

// The link labels show these texts and the click handlers read the label text back as the target,
// so a change here alters both what is seen and what is opened.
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

ui::TAnimatedPicture* Animation(std::vector<QPixmap> frames, int interval, QWidget* parent) {
  auto* picture = new ui::TAnimatedPicture(parent);
  picture->SetFrames(std::move(frames));
  picture->SetInterval(interval);
  picture->SetAnimating(true);
  // The frames have transparent grounds. The opaque white fill lets the upper of two pictures at
  // the same place hide the lower one; without it Image2 would show through Image3 while both are
  // shown.
  picture->setAutoFillBackground(true);
  QPalette white = picture->palette();
  white.setColor(QPalette::Window, Qt::white);
  picture->setPalette(white);
  return picture;
}

// Changes a copy of the font and sets it back, which keeps the family and size. Returning the
// label lets the call wrap a new expression.
QLabel* Bold(QLabel* label) {
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// The sunken edge takes 2 pixels on a side. Callers place children by hand at (4, 4), which leaves
// 2 more pixels clear inside it.
QFrame* Bevel(QWidget* parent) {
  auto* frame = new QFrame(parent);
  frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  frame->setLineWidth(2);
  return frame;
}

}  // namespace

// Keeps a reference to dialogs, so the provider must outlive the box. The steps depend on their
// order: FormCreate comes last because it writes into labels that the Create methods make.
TAboutBox2::TAboutBox2(ui::TDialogProvider& dialogs, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), dialogs_(dialogs) {
  // Must come before CreateWhatsNewPage, which opens its notes under :/about.
  InitAboutResources();
  setObjectName(QStringLiteral("AboutBox2"));
  setWindowTitle(QStringLiteral("About"));
  QFont font(QStringLiteral("MS Sans Serif"), 8);
  font.setStyleHint(QFont::SansSerif);
  setFont(font);
  setFixedSize(370, 374);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  PageControl1 = new QTabWidget(this);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  layout->addWidget(PageControl1);
  // The order of these calls fixes the tab indexes: 0 About, 1 System, 2 Credits, 3 What's New.
  // PageControl1Change must be adapted if they move.
  CreateAboutPage();
  CreateSystemPage();
  CreateCreditsPage();
  CreateWhatsNewPage();
  // Connected after the pages exist: QTabWidget emits currentChanged when its first tab is added,
  // and the handler would then use Image2 while it is still null.
  connect(PageControl1, &QTabWidget::currentChanged, this, &TAboutBox2::PageControl1Change);

  Timer1.setInterval(2500);
  connect(&Timer1, &QTimer::timeout, this, &TAboutBox2::Timer1Timer);

  // Needs the fixed size set above. For a free area of 1920 by 1040 at the origin, the centres
  // (959, 519) and (184, 186) put the box at (775, 333). Without a screen the position is left
  // alone.
  if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  FormCreate();
}

TAboutBox2::~TAboutBox2() = default;

void TAboutBox2::CreateAboutPage() {
  // Made without a parent; addTab hands the page to the tab widget, which owns it from then on.
  // The other pages do the same.
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, QStringLiteral("About me..."));
  auto* page = new QVBoxLayout(TabSheet1);

  auto* head = new QHBoxLayout;
  ProgramIcon = PictureLabel(ProgramIconPicture(QSize(32, 32)), TabSheet1);
  Label1 = new QLabel(QStringLiteral("Orba Quillon "), TabSheet1);
  Label1->setFont(NameFont(18));
  Label1->setStyleSheet(QStringLiteral("color: blue"));
  head->addWidget(ProgramIcon);
  head->addSpacing(6);
  head->addWidget(Label1, 1);
  page->addLayout(head);

  auto* body = new QHBoxLayout;
  auto* pictures = new QVBoxLayout;
  Logo = PictureLabel(LogoPicture(QSize(125, 100)), TabSheet1);
  pictures->addWidget(Logo, 0, Qt::AlignHCenter);
  QFrame* bevel = Bevel(TabSheet1);
  // Holds a 121 by 101 picture with 4 pixels around it: 4 + 121 + 4 = 129 and 4 + 101 + 4 = 109.
  bevel->setFixedSize(129, 109);
  // Both animations at the same place; Timer1 lets them take turns.
  Image2 = Animation(TreeFrames(QSize(120, 100)), 400, bevel);
  Image3 = Animation(BookFrames(QSize(120, 100)), 120, bevel);
  for (ui::TAnimatedPicture* image : {Image2, Image3}) image->setGeometry(4, 4, 121, 101);
  Image2->hide();
  pictures->addWidget(bevel, 0, Qt::AlignHCenter);
  pictures->addStretch();
  body->addLayout(pictures);

  auto* identity = new QVBoxLayout;
  auto* versionRow = new QHBoxLayout;
  versionRow->addWidget(Bold(new QLabel(QStringLiteral("Version: "), TabSheet1)));
  Label11 = new QLabel(Text(kProgramVersion), TabSheet1);
  versionRow->addWidget(Label11, 1);
  identity->addLayout(versionRow);
  Label5 = new QLabel(Text(kCopyright), TabSheet1);
  Label5->setWordWrap(true);
  identity->addWidget(Label5);
  identity->addSpacing(10);
  Label3 = new QLabel(QStringLiteral("A browser for knowledge bases of topics, with tutorials, examples and "
                                     "your own notes."),
                      TabSheet1);
  Label3->setWordWrap(true);
  identity->addWidget(Label3);
  Label4 = new QLabel(QStringLiteral("Its tables are kept by KELMAR, a small multi-user database engine "
                                     "that is part of the program."),
                      TabSheet1);
  Label4->setWordWrap(true);
  identity->addWidget(Label4);
  identity->addSpacing(10);
  identity->addWidget(new QLabel(QStringLiteral("On the web:"), TabSheet1));
  LightupLabel2 = WebLink(kWebSite, TabSheet1);
  LightupLabel3 = WebLink(kKnowledgeBaseSite, TabSheet1);
  identity->addWidget(LightupLabel2);
  identity->addWidget(LightupLabel3);
  identity->addSpacing(4);
  identity->addWidget(new QLabel(QStringLiteral("Write to us:"), TabSheet1));
  LightupLabel1 = new ui::TLightupLabel(Text(kFeedbackAddress), TabSheet1);
  LightupLabel1->setObjectName(QStringLiteral("LightupLabel1"));
  // Mail has its own handler, since the one set by WebLink would take the address for a URL.
  LightupLabel1->OnClick = [this](ui::TLightupLabel& sender) { UPGlowLabel2Click(sender); };
  identity->addWidget(LightupLabel1);
  identity->addStretch();
  body->addLayout(identity, 1);
  page->addLayout(body, 1);

  BitBtn1 = new QPushButton(QStringLiteral("OK"), TabSheet1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setDefault(true);
  connect(BitBtn1, &QPushButton::clicked, this, &TAboutBox2::BitBtn1Click);
  page->addWidget(BitBtn1, 0, Qt::AlignRight);
}

// One handler serves the different addresses, because LightupLabel2Click takes the target from the
// sender's text instead of from a captured value.
ui::TLightupLabel* TAboutBox2::WebLink(const char* address, QWidget* parent) {
  auto* label = new ui::TLightupLabel(Text(address), parent);
  label->OnClick = [this](ui::TLightupLabel& sender) { LightupLabel2Click(sender); };
  return label;
}

void TAboutBox2::CreateSystemPage() {
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet2, QStringLiteral("System"));
  auto* page = new QVBoxLayout(TabSheet2);
  QLabel* heading = Bold(new QLabel(QStringLiteral("System Data  "), TabSheet2));
  // Starts from the font that Bold has set, so the larger size is added to the bold weight and
  // does not replace it.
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
  // Ties a caption to the member that will point to its value label. A new row needs an entry
  // here, a member in the class and a setText in ShowSystemData.
  const struct {
    const char* Caption;
    QLabel* TAboutBox2::*Value;
    const char* Name;
  } rows[] = {
      {"Platform:", &TAboutBox2::txtPlatform, "txtPlatform"},
      {"Major version:", &TAboutBox2::txtMajor, "txtMajor"},
      {"Minor version:", &TAboutBox2::txtMinor, "txtMinor"},
      {"Physical Memory Available :", &TAboutBox2::PhysMem, "PhysMem"},
      {"System Resources in use:", &TAboutBox2::FreeRes, "FreeRes"},
      {"Processor Architecture:", &TAboutBox2::txtArch, "txtArch"},
      {"Processor Type:", &TAboutBox2::txtType, "txtType"},
      {"Number of processors:", &TAboutBox2::txtNum, "txtNum"},
  };
  int row = 0;
  for (const auto& r : rows) {
    grid->addWidget(new QLabel(Text(r.Caption), TabSheet2), row, 0, Qt::AlignTop);
    // The unknown text stands until ShowSystemData overwrites it.
    QLabel* value = Bold(new QLabel(Text(kUnknownValueText), TabSheet2));
    value->setObjectName(Text(r.Name));
    value->setWordWrap(true);
    grid->addWidget(value, row, 1, Qt::AlignTop);
    // Stores the label through the pointer to member; ShowSystemData relies on these members being
    // set.
    this->*(r.Value) = value;
    ++row;
  }
  page->addLayout(grid);
  page->addStretch();
}

void TAboutBox2::CreateCreditsPage() {
  TabSheet3 = new QWidget;
  TabSheet3->setObjectName(QStringLiteral("TabSheet3"));
  PageControl1->addTab(TabSheet3, QStringLiteral("Credits"));
  auto* page = new QVBoxLayout(TabSheet3);
  QFrame* bevel = Bevel(TabSheet3);
  bevel->setFixedSize(333, 308);
  page->addWidget(bevel, 0, Qt::AlignCenter);

  Marquee2 = new ui::TddgMarquee(bevel);
  Marquee2->setObjectName(QStringLiteral("Marquee2"));
  Marquee2->setGeometry(4, 4, 325, 300);
  Marquee2->SetTextColor(Qt::blue);
  QStringList lines;
  for (const char* line : kCreditLines) lines << Text(line);
  Marquee2->SetItems(lines);
  Marquee2->OnDone = [this](ui::TddgMarquee&) { Marquee2Done(); };

  // Shown on the empty marquee once the text has scrolled through.
  const QSize pictureSize(64, 64);
  // The pictures and links are children of the marquee, so their positions count from its corner
  // and they are painted over it.
  Image4 = PictureLabel(CreditPicture(0, pictureSize), Marquee2);
  Image5 = PictureLabel(CreditPicture(1, pictureSize), Marquee2);
  Image6 = PictureLabel(CreditPicture(2, pictureSize), Marquee2);
  Image4->move(40, 40);
  Image5->move(130, 40);
  Image6->move(220, 40);
  Image4->hide();
  Image6->hide();
  LightupLabel4 = WebLink(kWebSite, Marquee2);
  LightupLabel5 = WebLink("www.qt.io", Marquee2);
  LightupLabel6 = WebLink("www.zlib.net", Marquee2);
  int y = 150;
  for (ui::TLightupLabel* link : {LightupLabel4, LightupLabel5, LightupLabel6}) {
    // The label must have its final width before it is centred. The links then sit 30 pixels
    // apart, at heights 150, 180 and 210.
    link->adjustSize();
    link->move((Marquee2->width() - link->width()) / 2, y);
    link->hide();
    y += 30;
  }
}

void TAboutBox2::CreateWhatsNewPage() {
  TabSheet4 = new QWidget;
  TabSheet4->setObjectName(QStringLiteral("TabSheet4"));
  PageControl1->addTab(TabSheet4, QStringLiteral("What's New"));
  auto* page = new QVBoxLayout(TabSheet4);
  RichEdit1 = new QTextEdit(TabSheet4);
  RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
  RichEdit1->setReadOnly(true);
  RichEdit1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  QFile notes(QStringLiteral(":/about/whats_new.rtf"));
  // If the resource can't be opened the page simply stays empty.
  if (notes.open(QIODevice::ReadOnly)) rtf::ReadRTF(notes.readAll(), *RichEdit1->document());
  // Brings the view back to the top of the notes, wherever filling the document left the cursor.
  RichEdit1->moveCursor(QTextCursor::Start);
  page->addWidget(RichEdit1);
}

void TAboutBox2::FormCreate() {
  ShowSystemData(ReadMemoryStatus(), ReadSystemInfo(), ReadVersionInfo());
  // Image3 was created later and lies on top, so Image2 waits beneath it until the first tick
  // hides Image3.
  Image2->show();
  Timer1.start();
}

void TAboutBox2::ShowSystemData(const TMemoryStatus& memory, const TSystemInfo& system, const TVersionInfo& version) {
  // Passed on as UTF-8, where a separator may take several bytes; MemoryText therefore takes a
  // string and not a single character.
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

void TAboutBox2::Timer1Timer() {
  // Asks whether Image3 would show if the box did, so it doesn't depend on the box being on
  // screen. While another tab is open the answer is no, and a tick leaves Image3 shown and Image2
  // hidden.
  if (Image3->isVisibleTo(this)) {
    Image3->hide();
    Image2->show();
  } else {
    Image3->show();
    Image2->hide();
  }
}

void TAboutBox2::PageControl1Change(int index) {
  if (index == 0) {
    // Ticks on another tab may have hidden Image2. Showing it again puts it under Image3, and
    // restarting the timer gives the first picture a full 2.5 seconds.
    Image2->show();
    Timer1.start();
  } else if (index == 2) {
    // Clears what Marquee2Done showed after an earlier run, or the pictures would cover the
    // scrolling text.
    ShowCreditsExtras(false);
    Marquee2->Start();
  }
}

void TAboutBox2::Marquee2Done() { ShowCreditsExtras(true); }

void TAboutBox2::ShowCreditsExtras(bool visible) {
  for (QWidget* w : std::initializer_list<QWidget*>{Image4, Image5, Image6, LightupLabel4, LightupLabel5, LightupLabel6})
    w->setVisible(visible);
}

void TAboutBox2::LightupLabel2Click(ui::TLightupLabel& sender) {
  GoToWeb1.Url = sender.text();
  if (!GoToWeb1.Execute()) ConnectFailed();
}

// Counterpart of LightupLabel2Click for mail: fills in address and subject, then calls SendMail
// instead of Execute.
void TAboutBox2::UPGlowLabel2Click(ui::TLightupLabel& sender) {
  GoToWeb1.MailAddress = sender.text();
  GoToWeb1.Subject = Text(kFeedbackSubject);
  // GoToWeb1 is shared with the web links, so a Url from an earlier click may still be there.
  GoToWeb1.Url.clear();
  if (!GoToWeb1.SendMail()) ConnectFailed();
}

void TAboutBox2::ConnectFailed() {
  dialogs_.MessageBox(this, ui::TMessageKind::mkError, Text(kConnectFailedCaption), Text(kConnectFailedText), ui::mbOK);
}

// Closes the box with the Accepted result.
void TAboutBox2::BitBtn1Click() { accept(); }

}  // namespace app
