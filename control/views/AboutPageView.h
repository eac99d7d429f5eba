#pragma once

#include <QWidget>

namespace corvanet {

class AboutPage;

// The widgets of the "About" property page: the about artwork in the picture Image1.
class AboutPageView : public QWidget {
    Q_OBJECT
public:
    explicit AboutPageView(AboutPage& page, QWidget* parent = nullptr);
};

} // namespace corvanet
