#pragma once

#include <QObject>
#include <QString>

class QSoundEffect;

namespace pelmora {

// The splash window's sound player: opens a wave file, plays it without blocking, stops and
// closes it. Without Qt Multimedia, without a sound device or without the file it stays
// silent; none of its calls ever fails or waits for the sound.
class StartupSound : public QObject {
    Q_OBJECT
public:
    explicit StartupSound(QObject* parent = nullptr);
    ~StartupSound() override;

    // Opens the wave file (a missing file leaves the player closed); true when it is open.
    bool open(const QString& path);
    void play();
    void stop();
    void close();

    bool isOpen() const { return m_open; }
    // Play was asked for since the file was opened, and neither stop nor close since.
    bool isPlaying() const { return m_playing; }
    QString fileName() const { return m_fileName; }

private:
    bool m_open = false;
    bool m_playing = false;
    QString m_fileName;
    QSoundEffect* m_effect = nullptr;
};

} // namespace pelmora
