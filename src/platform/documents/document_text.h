#pragma once
// Plain text of a context document (Word, PowerPoint, PDF, image, plain text or Markdown), laid
// out in labelled sections, for the summary and chat prompts of its recording.

#include "platform/result.h"

#include <QByteArray>
#include <QCoroTask>
#include <QImage>
#include <QString>

namespace platform::documents {

// Collects the content of the text elements ("t" in any namespace: w:t, a:t) of one Office XML
// part; every element's content is followed by one space.
class OOXMLTextExtractor {
public:
    explicit OOXMLTextExtractor(QByteArray data) : m_data(std::move(data)) {}
    // False when the XML is not well-formed. External entities are never resolved.
    bool parse();
    const QString& text() const { return m_text; }

private:
    const QByteArray m_data;
    QString m_text;
    bool m_isInsideTextElement = false;
};

// The failures this layer raises itself are invalidUpload service errors (platform/errors.h).

// The entry: runs the extraction on the work pool and resumes the caller with its text (possibly
// empty) or the error whose message is what the user sees.
QCoro::Task<platform::Expected<QString>> extractDocumentText(QString path);

// The synchronous dispatch by lower-cased file extension that extractDocumentText runs.
platform::Expected<QString> extractDocumentTextNow(const QString& path);

platform::Expected<QString> extractOOXMLText(const QString& path, bool isPresentation);
platform::Expected<QString> extractPDFText(const QString& path);
platform::Expected<QString> extractImageText(const QString& path);
// Text recognition (German, then English) in one image.
platform::Expected<QString> recognizeText(const QImage& image);
// "&nbsp;" to a space, every run of white space and line breaks to one space, trimmed.
QString normalizeExtractedText(const QString& text);

// Largest size of one selected part of an Office file, declared or inflated.
inline constexpr qint64 kOfficePartLimit = 67'108'864;
inline constexpr qsizetype kOfficeChunkSize = 16'384;

}  // namespace platform::documents
