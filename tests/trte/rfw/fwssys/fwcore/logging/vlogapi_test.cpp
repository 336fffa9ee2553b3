/*
 * Tests the vanilla logging behind vlogapi: which lines VPrint lets through, how it composes and
 * colours them, and what it counts and records on the way. VLogTest installs a sink that collects
 * the lines, and Norm replaces time stamp and unique ID so that they can be compared with texts
 * built by the helpers. The configuration, the VLoggingImpl singleton and the sink are shared
 * state, so SetUp and TearDown reset them around each test. Later tests cover fatal lines that
 * raise VSystemExit, the log functions, captures and concurrent use.
 */
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/lc/lcres.hpp"
#include "trte/rfw/fwtdb/fwtxtdbengine.hpp"
#include "support/testsupport.hpp"

namespace trte {
namespace {

std::string Txt(EFwTxtID id_) { return FwTxtDbEngine::GetText(id_); }

template <class... A>
std::string FmtTxt(EFwTxtID id_, A&&... args_) {
    // The pattern is known only at run time, so fmt::runtime is needed, and a pattern that does
    // not fit its arguments throws when the test runs.
    return fmt::format(fmt::runtime(Txt(id_)), std::forward<A>(args_)...);
}

struct Line {
    std::string text;
    EColorCode color;
};

// Captures the printed lines; each test starts from fresh vanilla state and
// the given log configuration.
class VLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        VLoggingImpl::_DepInjection(EDepInjCmd::eDontCare, false);
        // Cleared on its own because an injection command can leave it in place, and LogFunctions
        // ends with one set under which LogOEC prints nothing.
        VLoggingImpl::_HMDivCG(nullptr);
        vlogapi::SetLineSink([this](const std::string& l_, EColorCode c_, ELRType t_) {
            EXPECT_EQ(t_, ELRType::LR_FREE);
            // The concurrent test prints from eight threads, so lines_ is touched only under mtx_.
            std::lock_guard<std::mutex> lk(mtx_);
            lines_.push_back({l_, c_});
        });
        Config(true);
    }
    void TearDown() override {
        // The sink holds this, so it has to go before the fixture does.
        vlogapi::SetLineSink({});
        LogConfig()._RestoreDefault();
        VLoggingImpl::_DepInjection(EDepInjCmd::eDontCare, false);
    }
    // Constructing a LogConfig from Values changes the shared configuration, which a later
    // LogConfig() reads back; the object itself is not needed. The defaults leave system exit off,
    // so fatal lines print without raising.
    static void Config(bool bRM_, ELogLevel lvl_ = ELogLevel::eError, ELogLevel ulvl_ = ELogLevel::eInfo,
                       bool bVSE_ = false) {
        LogConfig cfg(
            LogConfig::Values{.bRelMode_ = bRM_, .eLogLevel_ = lvl_, .eUserLogLevel_ = ulvl_, .bVSEMode_ = bVSE_});
        (void)cfg;
    }
    // Lines with time stamps replaced by "TS" and a leading unique-ID wrapper by "[U]".
    static std::string Norm(const std::string& l_) {
        auto dig = [](char c_) { return c_ >= '0' && c_ <= '9'; };
        std::string r;
        for (std::size_t i = 0; i < l_.size();) {
            const std::string_view v(l_.data() + i, l_.size() - i);
            // The length is checked first, so the fixed indexes stay inside the view. A stamp has
            // the form 12:34:56.789, which is 12 characters, and one inside a message would be
            // replaced as well.
            if (v.size() >= 12 && dig(v[0]) && dig(v[1]) && v[2] == ':' && dig(v[3]) && dig(v[4]) && v[5] == ':' &&
                dig(v[6]) && dig(v[7]) && v[8] == '.' && dig(v[9]) && dig(v[10]) && dig(v[11])) {
                r += "TS";
                i += 12;
            } else {
                r += l_[i++];
            }
        }
        // For example [17][TS] becomes [U][TS]: e is 3, the two characters there are the closing
        // and the opening bracket, and the text from index 4 is kept. A number in brackets without
        // another bracket right behind it stays as it is.
        if (r.size() > 2 && r[0] == '[' && dig(r[1])) {
            const std::size_t e = r.find_first_not_of("0123456789", 1);
            if (e != std::string::npos && r.compare(e, 2, "][") == 0) r = "[U]" + r.substr(e + 1);
        }
        return r;
    }
    std::vector<std::string> Texts() {
        std::lock_guard<std::mutex> lk(mtx_);
        std::vector<std::string> res;
        for (const auto& l : lines_) res.push_back(Norm(l.text));
        return res;
    }
    // Returns a copy, so that a caller can go through the lines without the lock.
    std::vector<Line> Lines() {
        std::lock_guard<std::mutex> lk(mtx_);
        return lines_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lk(mtx_);
        lines_.clear();
    }

    std::mutex mtx_;
    std::vector<Line> lines_;
};

// Hdr01 heads ordinary framework lines, Hdr03 the lines forced in release mode and those of the X
// types. Both take TS as the time because they are compared with lines that went through Norm.
std::string Hdr01(const std::string& grp_) { return FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_01, "TS", grp_); }
std::string Hdr03(const std::string& grp_) { return FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_03, "TS", grp_); }
std::string Wrap(const std::string& line_) { return FmtTxt(EFwTxtID::eVLogAPI_VPrint_FmtStr_04, "", "U", line_); }
std::string Sfx(const char* name_) { return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, name_); }
std::string WithCode(const std::string& grp_, std::int64_t ec_) {
    return FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_011, grp_, ec_);
}
std::string Cn(ELogType t_) { return compactName(t_); }

TEST_F(VLogTest, SingletonCountersAndFirstFatalError) {
    // With false no instance is made, so null shows that SetUp left none.
    EXPECT_EQ(VLoggingImpl::_GetInstance(false), nullptr);
    auto inst = VLoggingImpl::_GetInstance();
    EXPECT_EQ(VLoggingImpl::_GetInstance(), inst);
    const auto c0 = inst->_counter();
    EXPECT_EQ(c0.size(), 16u);
    for (const auto& [k, v] : c0) EXPECT_EQ(v, 0) << k;
    EXPECT_EQ(inst->_total(), 0);
    EXPECT_FALSE(inst->firstFatalError().has_value());

    // XERR and ERR share key 60, so these two calls make it 2; with the three FTL calls the total
    // is 5, which _ClearLogHistory returns below.
    inst->_UpdateCounter(ELogType::XERR);
    inst->_UpdateCounter(ELogType::ERR);
    for (int i = 0; i < 3; ++i) inst->_UpdateCounter(ELogType::FTL);
    EXPECT_EQ(inst->_counter().at(60), 2);
    EXPECT_TRUE(inst->_SetFirstFatalError(1, "first", -5));
    // The first record wins until the history is cleared; a second call is refused and changes
    // nothing.
    EXPECT_FALSE(inst->_SetFirstFatalError(2, "second"));
    EXPECT_EQ(inst->firstFatalError()->errorMessage(), "first");

    EXPECT_EQ(inst->_ClearLogHistory(), 5);
    EXPECT_EQ(inst->_total(), 0);
    // Clearing removes the keys instead of setting them to 0, so at() would throw here until an
    // update puts the key back.
    EXPECT_TRUE(inst->_counter().empty());
    inst->_UpdateCounter(ELogType::WNG);
    EXPECT_EQ(inst->_counter().at(50), 1);
    EXPECT_TRUE(inst->_SetFirstFatalError(3, "third"));

    inst->CleanUp();
    // A second clean-up is allowed, and afterwards the accessors return empty values.
    inst->CleanUp();
    EXPECT_FALSE(inst->_ClearLogHistory().has_value());
    EXPECT_FALSE(inst->firstFatalError().has_value());

    // Every injection command drops the singleton; only inject sets the switch.
    auto fresh = VLoggingImpl::_GetInstance();
    VLoggingImpl::_DepInjection(EDepInjCmd::eReInject, true);
    EXPECT_FALSE(VLoggingImpl::_IsSilentFwLogLevel());
    EXPECT_EQ(VLoggingImpl::_GetInstance(false), nullptr);
    // The local pointer still keeps the object alive, but dropping the singleton also cleaned it
    // up, so its total is empty.
    EXPECT_FALSE(fresh->_total().has_value());
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, true);
    EXPECT_TRUE(VLoggingImpl::_IsSilentFwLogLevel());
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, false);

    EXPECT_EQ(vlogapi::HMDivCE(), nullptr);
    auto rs = HCLZ::Create();
    VLoggingImpl::_HMDivCG(rs);
    VLoggingImpl::_DepInjection(EDepInjCmd::eDeInject, false);
    EXPECT_EQ(vlogapi::HMDivCE(), rs);
}

TEST_F(VLogTest, FatalErrorRecordText) {
    const VFatalError full(12, "msg", -6485);
    EXPECT_EQ(full.ToString(), FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_003, "VFatalError", 12) +
                                   FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_010, -6485) +
                                   FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_016, "msg"));
    VFatalError noCode(12, std::nullopt);
    // A missing message is shown as None, while a missing code leaves its part out of the text.
    EXPECT_EQ(noCode.errorMessage(), "None");
    EXPECT_EQ(noCode.ToString(), FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_003, "VFatalError", 12) +
                                     FmtTxt(EFwTxtID::eMisc_Shared_FmtStr_016, "None"));
    noCode.CleanUp();
    EXPECT_FALSE(noCode.ToString().has_value());
}

TEST_F(VLogTest, LevelCheckAndVSystemExitSwitch) {
    struct Row {
        ELogLevel lvl;
        ELogType t;
        bool enabled;
    };
    // XINF passes at eError, where INF does not, because it goes by the user level, eInfo in all
    // rows. WNG_URGENT passes even at eFatal, where ERR is already off, and FREE is on at eKPI but
    // off at eWarning.
    const Row rows[] = {
        {ELogLevel::eFatal, ELogType::WNG_URGENT, true}, {ELogLevel::eFatal, ELogType::ERR, false},
        {ELogLevel::eError, ELogType::ERR, true},        {ELogLevel::eError, ELogType::FTL, true},
        {ELogLevel::eError, ELogType::WNG, false},       {ELogLevel::eKPI, ELogType::KPI, true},
        {ELogLevel::eKPI, ELogType::FREE, true},         {ELogLevel::eWarning, ELogType::FREE, false},
        {ELogLevel::eError, ELogType::INF, false},       {ELogLevel::eError, ELogType::XINF, true},
    };
    for (const auto& r : rows) {
        Config(true, r.lvl, ELogLevel::eInfo);
        EXPECT_EQ(VLoggingImpl::_IsLogLevelEnabled(r.t), r.enabled)
            << *fwenum::Name(r.t) << " " << *fwenum::Name(r.lvl);
    }

    auto inst = VLoggingImpl::_GetInstance();
    EXPECT_FALSE(vlogapi::IsVSystemExitEnabled());
    // The status set here overrides the configuration, and LogConfig reports it too; nullopt below
    // takes the override back.
    vlogapi::SetVSystemExitStatus(true);
    EXPECT_TRUE(inst->_isVSystemExistEnabled());
    EXPECT_EQ(LogConfig().isVSystemExistEnabled(), true);
    inst->_SetVSystemExitStatus(std::nullopt);
    Config(true, ELogLevel::eError, ELogLevel::eInfo, false);
    EXPECT_FALSE(vlogapi::IsVSystemExitEnabled());  // follows the configuration again
}

TEST_F(VLogTest, PrinterLinesAndColours) {
    using T = ELogType;
    // A line with this code prints like one without a code.
    const std::int64_t anon = LogErrorCode::_GetAnonymousErrorCode();
    const std::string erc = Cn(T::ERR);
    const std::string wng = Cn(T::WNG);
    const std::string ftl = Cn(T::FTL);
    // The warning printed ahead of an ERR line whose code is positive, here 5.
    const std::string w3 = Hdr01(wng) + " " + FmtTxt(EFwTxtID::eMisc_Shared_Logging_003, 5);
    struct Row {
        bool bRM;
        ELogLevel lvl;
        std::optional<T> t;
        std::optional<std::string> msg;
        std::optional<std::int64_t> ec;
        bool bForce, bECSM;
        std::vector<std::string> expected;
    };
    const ELogLevel E = ELogLevel::eError, TR = ELogLevel::eTrace;
    const Row rows[] = {
        // No log type: the raw message, dropped in release mode unless forced.
        {false, E, std::nullopt, "42", std::nullopt, false, false, {"42"}},
        {true, E, std::nullopt, "42", std::nullopt, false, false, {}},
        {true, E, std::nullopt, std::nullopt, std::nullopt, true, false, {"None"}},
        // Release filter, forced lines and the unique-ID wrapper.
        {true, TR, T::WNG, "w", std::nullopt, false, false, {}},
        {true, TR, T::WNG, "w", std::nullopt, true, false, {Hdr03(wng) + " w"}},
        {true, TR, T::INF, "i", std::nullopt, true, false, {Wrap(Hdr03(Cn(T::INF)) + " i")}},
        {true, E, T::KPI, "k", std::nullopt, true, false, {}},  // force does not lift the level
        {true, E, T::WNG_URGENT, "u", std::nullopt, false, false, {Wrap(Hdr01(wng) + Sfx("WNG_URGENT") + " u")}},
        {false, E, T::ERR, std::nullopt, std::nullopt, false, false, {Hdr01(erc) + " -"}},
        {true, E, T::ERR, "e", std::nullopt, false, false, {}},
        // Group names and type suffixes.
        {false, E, T::ERR_NSY, "n", std::nullopt, false, false, {Hdr01(erc) + Sfx("ERR_NSY") + " n"}},
        {false, E, T::FTL_BU, "b", std::nullopt, false, false, {Hdr01(ftl) + Sfx("FTL_BU") + " b"}},
        {true, E, T::XERR_NSY, "x", std::nullopt, false, false, {Hdr03("XERR") + " x"}},
        {true, E, T::XFTL_SOX, "x", std::nullopt, false, false, {Hdr03("XFTL") + " x"}},
        // Error codes.
        {false, E, T::ERR, "c", -6485, false, false, {Hdr01(WithCode(erc, -6485)) + " c"}},
        {false, E, T::ERR, "c", anon, false, false, {Hdr01(erc) + " c"}},
        {false,
         TR,
         T::ERR,
         "c",
         0,
         false,
         false,
         {Hdr01(wng) + " " + FmtTxt(EFwTxtID::eMisc_Shared_Logging_001, 0), Hdr01(erc) + " c"}},
        {false, TR, T::ERR, "c", 5, false, false, {w3, Hdr01(WithCode(erc, 5)) + " c"}},
        {false, E, T::ERR, "c", 5, false, false, {Hdr01(WithCode(erc, 5)) + " c"}},  // warning below level
        {false, TR, T::XERR, "c", -5, false, false, {Hdr03(WithCode("XERR", -5)) + " c"}},
        {false,
         TR,
         T::XERR,
         "c",
         -5,
         false,
         true,
         {Hdr01(wng) + " " + FmtTxt(EFwTxtID::eMisc_Shared_Logging_002, -5), Hdr03(WithCode("XERR", -5)) + " c"}},
    };
    for (const auto& r : rows) {
        Clear();
        // System exit stays off here, so the FTL_BU row prints instead of raising.
        Config(r.bRM, r.lvl, ELogLevel::eInfo);
        vlogapi::VPrint(r.t, r.msg, r.ec, r.bForce, r.bECSM);
        EXPECT_EQ(Texts(), r.expected) << (r.t ? *fwenum::Name(*r.t) : "none") << " rm=" << r.bRM;
    }

    // A member code is shown as its negated net value.
    Clear();
    Config(false);
    vlogapi::VPrint(T::ERR, "m", EFwErrorCode::VFE_00434);
    EXPECT_EQ(Texts(), std::vector<std::string>{Hdr01(WithCode(erc, toSInt(EFwErrorCode::VFE_00434))) + " m"});

    struct ColorRow {
        T t;
        EColorCode c;
    };
    const ColorRow colors[] = {{T::FTL_SOX, EColorCode::RED}, {T::XKPI, EColorCode::BLUE},
                               {T::XWNG, EColorCode::YELLOW}, {T::WNG_URGENT, EColorCode::RED},
                               {T::TRC, EColorCode::NONE},    {T::XERR, EColorCode::RED}};
    for (const auto& r : colors) EXPECT_EQ(vlogapi::GetColor(r.t), r.c) << *fwenum::Name(r.t);
    Clear();
    vlogapi::VPrint(T::ERR, "m", std::nullopt);
    ASSERT_EQ(Lines().size(), 1u);
    EXPECT_EQ(Lines()[0].color, EColorCode::RED);
}

TEST_F(VLogTest, CountingAndUniqueIdsOnlyForPrintedLines) {
    Config(true);
    auto inst = VLoggingImpl::_GetInstance();
    vlogapi::VPrint(ELogType::ERR, "dropped", std::nullopt);
    // This line is printed but has no log type, so it is not counted.
    vlogapi::VPrint(std::nullopt, "raw", std::nullopt, true);
    EXPECT_EQ(inst->_total(), 0);
    const std::int64_t before = LogUniqueID::_GetNextUniqueID();
    vlogapi::VPrint(ELogType::ERR, "e", std::nullopt, true);
    vlogapi::VPrint(ELogType::XERR, "x", std::nullopt);
    // If before is 41, the ERR line takes 42 and the XERR line takes none, so the next ID is 43.
    EXPECT_EQ(LogUniqueID::_GetNextUniqueID(), before + 2);  // the API line drew none
    EXPECT_EQ(inst->_counter().at(60), 2);
    // Index 0 holds the raw line, so the ERR line is at 1; its text is read without Norm, which
    // would hide the ID.
    EXPECT_EQ(Lines()[1].text.rfind(fmt::format("[{}]", before + 1), 0), 0u);
}

TEST_F(VLogTest, SystemExitModeRaisesAfterPrintingAFatalLine) {
    Config(false, ELogLevel::eError, ELogLevel::eInfo, true);
    bool bOrdinary = false;
    try {
        try {
            // The line is printed, counted under key 70 and recorded before the exception leaves,
            // as the outer handler checks.
            vlogapi::VPrint(ELogType::FTL, "fatal", -10001);
            FAIL() << "no VSystemExit";
        } catch (const std::exception&) {
            bOrdinary = true;  // must not happen: VSystemExit is no ordinary error
        }
    } catch (const VSystemExit& x) {
        ASSERT_EQ(Lines().size(), 1u);
        const std::string line = Lines()[0].text;
        // Both the exception and the record carry the complete printed line, header included, and
        // not just the message passed in.
        EXPECT_EQ(x.shortMessage(), line);
        EXPECT_EQ(x.errorCode(), -10001);
        EXPECT_EQ(x.xcpType(), ETavXcpType::eVSystemExitException);
        const auto ffe = vlogapi::GetFirstFatalError();
        ASSERT_TRUE(ffe.has_value());
        EXPECT_EQ(ffe->uniqueID(), x.uniqueID());
        EXPECT_EQ(ffe->errorMessage(), line);
        EXPECT_EQ(ffe->errorCode(), -10001);
        EXPECT_EQ(VLoggingImpl::_GetInstance()->_counter().at(70), 1);
    }
    EXPECT_FALSE(bOrdinary);

    // API fatal lines never raise, but are counted; the first record stays.
    EXPECT_NO_THROW(vlogapi::VPrint(ELogType::XFTL, "api", std::nullopt));
    EXPECT_EQ(VLoggingImpl::_GetInstance()->_counter().at(70), 2);
    EXPECT_EQ(vlogapi::GetFirstFatalError()->errorMessage(), Lines()[0].text);

    // A framework handler catches it.
    EXPECT_THROW(vlogapi::LogOEC(true, EFwErrorCode::VFE_00434), TavException);

    // After the history is cleared the next fatal line becomes the first.
    vlogapi::ClearLogHistory();
    EXPECT_FALSE(vlogapi::GetFirstFatalError().has_value());
    // Without this the next fatal line would raise and the test would end there.
    vlogapi::SetVSystemExitStatus(false);
    vlogapi::VPrint(ELogType::FTL_IE, "next", std::nullopt);
    EXPECT_EQ(vlogapi::GetFirstFatalError()->errorMessage(), Lines().back().text);
}

TEST_F(VLogTest, VSystemExitException) {
    Config(true);
    // With system exit off RaiseException returns without throwing.
    EXPECT_NO_THROW(VSystemExit::RaiseException(5, "m"));
    vlogapi::SetVSystemExitStatus(true);
    try {
        VSystemExit::RaiseException(5, "m");
        FAIL();
    } catch (const VSystemExit& x) {
        EXPECT_EQ(x.uniqueID(), 5);
        EXPECT_FALSE(x.errorCode().has_value());
        EXPECT_EQ(x.message(), "m");
        EXPECT_FALSE(x.isClone());
    }
    VSystemExit v(12, "msg", 3);
    const std::string text = "[VSystemExitException][12] msg";
    EXPECT_EQ(v.ToString(), text);
    EXPECT_STREQ(v.what(), text.c_str());
    EXPECT_EQ(VSystemExit(1, "").shortMessage(), "-");
    auto c = v.Clone();
    ASSERT_NE(c, nullptr);
    // A clone copies the ID and the code but does not compare equal to its source.
    EXPECT_FALSE(*c == v);
    EXPECT_EQ(c->uniqueID(), 12);
    EXPECT_EQ(c->errorCode(), 3);

    // Wrapped and enclosed as a framework exception of its own kind.
    const TavBaseException w(std::make_exception_ptr(v));
    EXPECT_EQ(w.xcpType(), ETavXcpType::eBaseExceptionVSystemExit);
    EXPECT_EQ(w.message(), "msg");
    EXPECT_EQ(w._enclosedXcp().typeName(), "VSystemExit");
    const TavException d(ETavXcpType::eDieException, std::nullopt, std::nullopt, AnyXcp(c));
    // Without a message of its own the exception takes that of the enclosed one.
    EXPECT_EQ(d.shortMessage(), "msg");

    v.CleanUp();
    v.CleanUp();
    EXPECT_FALSE(v.uniqueID() || v.errorCode() || v.xcpType() || v.ToString());
    EXPECT_EQ(v.Clone(), nullptr);
    // Clean-up does not empty an exception without a unique ID: type and code stay.
    VSystemExit noId(std::nullopt, "keep", 4);
    noId.CleanUp();
    EXPECT_EQ(noId.xcpType(), ETavXcpType::eVSystemExitException);
    EXPECT_EQ(noId.errorCode(), 4);
}

TEST_F(VLogTest, LogFunctions) {
    const std::string erc = Cn(ELogType::ERR);
    const std::string ftl = Cn(ELogType::FTL);
    const std::string user = FmtTxt(EFwTxtID::eMisc_VLogAPI_AutoGeneratedUserError, -6485);
    const std::string fatal1234 = FmtTxt(EFwTxtID::eMisc_VLogAPI_AutoGeneratedFatalError, 1234);
    const auto code6485 = EFwErrorCode::VFE_00485;

    // Release mode: the code alone, as a forced line.
    Config(true);
    // In release mode the message is left out, and a generated text with the code, -6485, takes
    // its place.
    vlogapi::LogErrorEC(code6485, "hidden");
    vlogapi::LogOEC(true, std::optional<std::int64_t>(1234));
    vlogapi::XLogErrorEC(7, "api");
    vlogapi::LogNewline();
    vlogapi::LogFree("free");
    // Five calls give four lines, since LogNewline prints nothing in release mode.
    EXPECT_EQ(Texts(), (std::vector<std::string>{Wrap(Hdr03(erc) + " " + user), Wrap(Hdr03(ftl) + " " + fatal1234),
                                                 Hdr03(WithCode("XERR", 7)) + " api", "free"}));

    // Outside release mode the error functions print the message with its code.
    Clear();
    // The fatal line above was recorded as the first one; without clearing, the check for -6485
    // below would find that older record.
    vlogapi::ClearLogHistory();
    Config(false);
    vlogapi::LogErrorEC(code6485, "shown");
    vlogapi::LogBadUseEC(code6485, "bad use");
    vlogapi::LogNewline();
    vlogapi::LogFree(std::nullopt);
    vlogapi::LogFree("p");
    vlogapi::LogFree("q", false);
    const std::runtime_error rt("what");
    vlogapi::PrintException(&rt);
    vlogapi::PrintException(nullptr);
    const std::string pfx = Txt(EFwTxtID::eMisc_VLogAPI_VanillaLogPrefix);
    // Outside release mode LogFree puts a prefix before its text unless its second argument is
    // false, and a null exception prints nothing, so eight calls give seven lines.
    EXPECT_EQ(Texts(),
              (std::vector<std::string>{
                  Hdr01(WithCode(erc, -6485)) + " shown", Hdr01(WithCode(ftl, -6485)) + Sfx("FTL_BU") + " bad use", "",
                  pfx, pfx + "p", "q", FmtTxt(EFwTxtID::eVLogAPI_PrintException_FmtStr_01, "runtime_error", "what")}));
    EXPECT_EQ(vlogapi::GetFirstFatalError()->errorCode(), -6485);

    // The silent framework level turns application info and warnings into framework ones.
    Clear();
    Config(false, ELogLevel::eTrace, ELogLevel::eTrace);
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, true);
    vlogapi::XLogInfo("a");
    // The true argument keeps this an XINF line although the silent level is on.
    vlogapi::XLogInfo("b", true);
    vlogapi::XLogWarning("c");
    VLoggingImpl::_DepInjection(EDepInjCmd::eInject, false);
    vlogapi::XLogWarning("d");
    const auto t = Texts();
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0], Hdr01(Cn(ELogType::INF)) + " a");
    EXPECT_EQ(t[1], Hdr03("XINF") + " b");
    EXPECT_EQ(t[2], Hdr01(Cn(ELogType::WNG)) + " c");
    EXPECT_EQ(t[3], Hdr03("XWNG") + " d");

    // No report by code once the coordinated shut-down has ended.
    Clear();
    auto rs = HCLZ::Create();
    VLoggingImpl::_HMDivCG(rs);
    vlogapi::LogOEC(false, code6485);
    EXPECT_EQ(Lines().size(), 1u);
    rs->_HMLZBC({.bCsdsEnabled_ = true});
    rs->_HMLZBC({.bCsdsStopped_ = true});
    ASSERT_TRUE(rs->_HMLZAJ());
    // Even a report passed with true is dropped now, so the count stays at 1.
    vlogapi::LogOEC(true, code6485);
    EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(VLogTest, CaptureRecordsInsteadOfPrinting) {
    Config(false);
    vlogapi::ReportCapture cap;
    vlogapi::LogFatalEC(EFwErrorCode::VFE_00434, "m");
    vlogapi::LogOEC(true, EFwErrorCode::VFE_00434);
    EXPECT_EQ(cap.Count(), 2u);
    EXPECT_TRUE(cap.Has(EFwErrorCode::VFE_00434));
    // Release mode is off, so both reports would be printed without the capture.
    EXPECT_TRUE(Lines().empty());
}

TEST_F(VLogTest, ConcurrentFatalLinesAreCountedAndRecordedOnce) {
    // System exit must be off: a VSystemExit leaving a thread function would end the process
    // through std::terminate.
    Config(false);
    constexpr int kThreads = 8, kLines = 50;
    std::vector<std::thread> th;
    for (int i = 0; i < kThreads; ++i) {
        th.emplace_back([] {
            for (int j = 0; j < kLines; ++j) vlogapi::VPrint(ELogType::FTL, "f", std::nullopt);
        });
    }
    for (auto& t : th) t.join();
    auto inst = VLoggingImpl::_GetInstance();
    EXPECT_EQ(inst->_total(), kThreads * kLines);
    EXPECT_EQ(inst->_counter().at(70), kThreads * kLines);
    const auto ffe = vlogapi::GetFirstFatalError();
    ASSERT_TRUE(ffe.has_value());
    EXPECT_EQ(Lines().size(), static_cast<std::size_t>(kThreads * kLines));
    bool found = false;
    // Which thread comes first is not fixed, so the record only has to match one of the 400
    // printed lines.
    for (const auto& l : Lines()) found = found || l.text == ffe->errorMessage();
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace trte
