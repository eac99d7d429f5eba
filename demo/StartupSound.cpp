/*
 * Wraps an optional QSoundEffect behind plain open, play, stop and close calls. The state flags
 * behave the same with or without Qt Multimedia, which only adds the effect object.
 */
#include "StartupSound.h"

#include "Log.h"

#include <QFileInfo>
#include <QUrl>

#ifdef PELMORA_HAVE_MULTIMEDIA
#include <QSoundEffect>
#endif

namespace pelmora {

StartupSound::StartupSound(QObject* parent) : QObject(parent) {}

StartupSound::~StartupSound()
{
    close();
}

bool StartupSound::open(const QString& path)
{
    // Reopening releases the previous effect first. An empty or unreadable path leaves the player
    // closed and returns false.
    close();
    if (path.isEmpty() || !QFileInfo(path).isReadable()) {
        qCInfo(lcPelmora, "no start-up sound at \"%s\"", qPrintable(path));
        return false;
    }
    m_fileName = path;
    m_open = true;
#ifdef PELMORA_HAVE_MULTIMEDIA
    m_effect = new QSoundEffect(this);
    m_effect->setSource(QUrl::fromLocalFile(path));
#endif
    return true;
}

void StartupSound::play()
{
    if (!m_open)
        return;
    // Set even when no effect exists, so isPlaying reports the request rather than actual audio.
    m_playing = true;
#ifdef PELMORA_HAVE_MULTIMEDIA
    if (m_effect)
        m_effect->play(); // starts once the file has loaded; never waits
#endif
}

void StartupSound::stop()
{
    m_playing = false;
#ifdef PELMORA_HAVE_MULTIMEDIA
    if (m_effect)
        m_effect->stop();
#endif
}

void StartupSound::close()
{
    stop();
#ifdef PELMORA_HAVE_MULTIMEDIA
    delete m_effect;
    m_effect = nullptr;
#endif
    m_open = false;
    m_fileName.clear();
}

} // namespace pelmora
