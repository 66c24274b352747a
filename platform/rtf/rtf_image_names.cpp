#include "rtf_image_names.h"

#include <QColor>
#include <QImage>
#include <QUrl>
#include <QVariant>

namespace rtf {

namespace {

constexpr const char* kImageCounterProperty = "rtfImageCounter";
constexpr const char* kPlaceholderName = "rtfimage:placeholder";

}  // namespace

QString NewImageName(QTextDocument& Document) {
  // An unset property reads as 0, so the first name is rtfimage:1.
  const qlonglong Number = Document.property(kImageCounterProperty).toLongLong() + 1;
  Document.setProperty(kImageCounterProperty, Number);
  return QStringLiteral("rtfimage:%1").arg(Number);
}

QString PlaceholderImageName(QTextDocument& Document) {
  const QString Name = QString::fromLatin1(kPlaceholderName);
  const QUrl Url(Name);
  if (Document.resource(QTextDocument::ImageResource, Url).isNull()) {
    QImage Placeholder(1, 1, QImage::Format_ARGB32);
    Placeholder.fill(QColor(0xE0, 0xE0, 0xE0));
    Document.addResource(QTextDocument::ImageResource, Url, QVariant(Placeholder));
  }
  return Name;
}

}  // namespace rtf
