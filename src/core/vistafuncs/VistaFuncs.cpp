/*
 * Measures platform facts once through a CPlatformProbe and turns them into extra window size and
 * a possible thread-locale switch. MakeSystemProbe returns the Windows probe, or elsewhere one
 * that reports zeros, so nothing is adjusted. CVistaFuncs reads the version and frame sizes in its
 * constructor and may switch the locale there, and VistaFuncs builds the single instance on its
 * first call.
 */
#include "vistafuncs/VistaFuncs.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quorral {
namespace {

constexpr unsigned EnglishUnitedStates = 1033;

#ifdef _WIN32
class CWindowsProbe final : public CPlatformProbe
{
public:
    int MajorVersion() override
    {
        OSVERSIONINFOA info{};
        // GetVersionExA reads this size field to tell which structure it was given, so it must be
        // set before the call.
        info.dwOSVersionInfoSize = sizeof info;
#ifdef _MSC_VER
#pragma warning(push)
#pragma warning(disable : 4996)
#else
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#endif
        GetVersionExA(&info);
#ifdef _MSC_VER
#pragma warning(pop)
#else
#pragma GCC diagnostic pop
#endif
        // A failed call leaves this at 0 from the zero-initialisation, which reads as earlier than
        // Vista.
        return static_cast<int>(info.dwMajorVersion);
    }
    int FrameWidth() override
    {
        return GetSystemMetrics(SM_CXFRAME);
    }
    int FrameHeight() override
    {
        return GetSystemMetrics(SM_CYFRAME);
    }
    unsigned ThreadLocale() override
    {
        return GetThreadLocale();
    }
    unsigned UserDefaultLocale() override
    {
        return GetUserDefaultLCID();
    }
    void SetThreadLocale(unsigned locale) override
    {
        ::SetThreadLocale(locale);
        // Formats are read from the thread locale whenever they are needed, so there is no cached
        // copy to reload.
    }
};
#else
class CNoWindowsProbe final : public CPlatformProbe
{
public:
    int MajorVersion() override { return 0; }
    int FrameWidth() override { return 0; }
    int FrameHeight() override { return 0; }
    unsigned ThreadLocale() override { return 0; }
    unsigned UserDefaultLocale() override { return 0; }
    void SetThreadLocale(unsigned) override {}
};
#endif

} // namespace

std::unique_ptr<CPlatformProbe> MakeSystemProbe()
{
#ifdef _WIN32
    return std::make_unique<CWindowsProbe>();
#else
    return std::make_unique<CNoWindowsProbe>();
#endif
}

// Example: a frame of 8 pixels gives FExtraWidth (8-4)*2 = 8 and FExtraHeight 4, while a frame of
// 4 pixels or less gives 0 for both.
CVistaFuncs::CVistaFuncs(CPlatformProbe& probe)
    : FMajorVersion(probe.MajorVersion()), FExtraWidth(std::max(0, (probe.FrameWidth() - 4) * 2)),
      FExtraHeight(std::max(0, probe.FrameHeight() - 4))
{
    if (FMajorVersion > 7) {
        const unsigned thread = probe.ThreadLocale();
        const unsigned user = probe.UserDefaultLocale();
        // A thread on any locale but 1033, or already on the user default, is left as it is.
        if (thread == EnglishUnitedStates && user != thread) {
            probe.SetThreadLocale(user);
        }
    }
}

void CVistaFuncs::Adjust(int& width, int& height) const
{
    // With a major version below 6, which includes 0 off Windows, the sizes are left unchanged.
    if (IsVistaOrLater()) {
        width += FExtraWidth;
        height += FExtraHeight;
    }
}

const CVistaFuncs& VistaFuncs()
{
    // The probe is a temporary that is destroyed once the constructor has read it, and the
    // instance keeps only the numbers it measured.
    static const CVistaFuncs instance(*MakeSystemProbe());
    return instance;
}

bool IsVistaOrLater()
{
    return VistaFuncs().IsVistaOrLater();
}

} // namespace quorral
