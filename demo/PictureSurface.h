#pragma once

#include <QPixmap>
#include <QString>
#include <QWidget>

namespace pelmora {

// A window surface with a background picture drawn at its top-left corner, unscaled, as the
// windows of the program show theirs; a window made larger than its picture (maximized) has
// the picture grown to cover it, keeping its shape. The picture stored with a window comes from the
// program's resources; a window may replace it by a picture of the system folder. The texts
// of its disabled controls, and its labels of their own colours, are kept readable on the
// picture shown.
class PictureSurface : public QWidget {
    Q_OBJECT
public:
    explicit PictureSurface(QWidget* parent = nullptr);

    // Sets the picture stored with the window (a resource path).
    void setStoredPicture(const QString& resourcePath);
    // Replaces the picture by the file a "c:\windows\system\NAME" path names. A missing or
    // unreadable file keeps the picture shown; returns whether the picture was replaced.
    bool loadPicture(const QString& windowsPath);

    // Where the picture shown was loaded from (a resource path or a local file path).
    QString pictureSource() const { return m_source; }
    const QPixmap& picture() const { return m_picture; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void showPicture(const QPixmap& picture, const QString& source);
    void keepTextsReadable();

    QPixmap m_picture;
    QPixmap m_covering; // the picture grown to cover a window larger than it
    QString m_source;
};

} // namespace pelmora
