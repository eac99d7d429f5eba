// The control's face: 32 x 32, the control's icon, shown only at design time.
#include "ViewTestSupport.h"

#include "corvanet/TarlinkFace.h"
#include "support/RowName.h"

#include <QPixmap>
#include <QWidget>

using namespace corvanet;

namespace {

using testsupport::PrintTo; // gtest prints table rows by name


// The pixmap must be 32 by 32, and its centre pixel must differ from its corner pixel, which a
// uniformly filled image would fail.
TEST(TarlinkFace, Is32By32AndShowsTheIcon)
{
    TarlinkFace face;
    EXPECT_EQ(face.size(), QSize(32, 32));
    EXPECT_EQ(face.objectName(), QStringLiteral("imgTarlink"));
    const QImage icon = face.pixmap().toImage();
    ASSERT_EQ(icon.size(), QSize(32, 32));
    EXPECT_NE(icon.pixel(16, 16), icon.pixel(0, 0)) << "a blank face";
}

struct ModeCase {
    const char* name;
    bool designTime;
    bool visible;
};

class TarlinkFaceMode : public ::testing::TestWithParam<ModeCase> {};

TEST_P(TarlinkFaceMode, IsShownOnlyAtDesignTime)
{
    QWidget container;
    // The container is shown only after the face is made, because isVisible is false while any
    // ancestor is hidden; once shown, isVisible reflects the face's own state.
    auto* face = new TarlinkFace(&container, GetParam().designTime);
    container.show();
    EXPECT_EQ(face->isVisible(), GetParam().visible);

    // Switching the mode on a face that is already shown must change its visibility at once.
    face->setDesignTime(!GetParam().designTime);
    EXPECT_EQ(face->isVisible(), !GetParam().visible);
    EXPECT_EQ(face->isDesignTime(), !GetParam().designTime);
}

INSTANTIATE_TEST_SUITE_P(Views, TarlinkFaceMode,
                         ::testing::Values(ModeCase{"RunTime", false, false}, ModeCase{"DesignTime", true, true}),
                         testsupport::RowName());

} // namespace
