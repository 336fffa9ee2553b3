/*
 * Turns values into CBOR bytes and back, in memory or as records in a file. Encode_ and Decode_
 * check their input first and throw on failure; the public methods catch that, log it and return
 * an empty result or false. File access goes through one stream that is opened on first use and
 * serves either writing or reading until CloseFile. A record is an eight-byte length followed by
 * the encoded bytes, so several can follow each other while the stream stays open.
 */
#include "trte/rfw/fwssys/fwcore/types/commontypes2.hpp"
#include "trte/rfw/fwssys/fwcore/types/cborcheck.hpp"
#include "trte/rfw/fwssys/fwcore/types/serdescheck.hpp"

#include <cxxabi.h>

#include <bit>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <ostream>
#include <system_error>

#include <fmt/format.h>

#include "trte/rfw/fwssys/fwcore/base/basetools.hpp"
#include "trte/rfw/fwssys/fwcore/logging/logapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/rlogapi.hpp"
#include "trte/rfw/fwssys/fwcore/logging/vlogapi.hpp"
#include "trte/rfw/fwtdb/fwtxthelper.hpp"

namespace trte {

// ---------------------------------------------------------------------------
// Serialiser
// ---------------------------------------------------------------------------

namespace {

// Protocol version of this encoding.
constexpr EPPVersion kPPVersion = EPPVersion::eVersion5;
// The version is not written into the encoded bytes.
static_assert(static_cast<int>(kPPVersion) == 5);

std::string PyBool(bool b_) { return b_ ? "True" : "False"; }

}  // namespace

// The second argument is ignored: the format is binary whatever is passed.
SerDes::SerDes(std::optional<std::string> filePath_arg, bool)
    : filePath_(std::move(filePath_arg)), binaryFormat_(true) {}

SerDes::~SerDes() = default;

SerDes::ByteString SerDes::Encode_(const Value& obj_) {
    // Must precede to_cbor, which recurses into nested values; the check enforces the depth limit
    // without recursion.
    serdescheck::CheckValue(obj_);
    (void)kPPVersion;
    return Value::to_cbor(obj_);
}

// CheckCbor runs before the decoder and also collects the offsets of one-byte tags. Those are
// widened in a copy: C2 41 05 becomes D8 02 41 05, the same tag number 2 in its two-byte form.
Value SerDes::Decode_(ByteView data_) {
    std::vector<std::size_t> shortTags;
    cborcheck::CheckCbor(data_, kMaxNestingDepth, &shortTags);
    // Nothing to widen, so the input is decoded in place. The two true arguments refuse leftover
    // bytes and make errors throw; the store handler keeps a byte string's tag as its subtype.
    if (shortTags.empty())
        return Value::from_cbor(data_.begin(), data_.end(), true, true, Value::cbor_tag_handler_t::store);
    // The decoder keeps a byte string's subtype only from a tag with a
    // following argument byte: a one-byte tag is read in that form.
    ByteString w;
    // Each widened tag adds exactly one byte.
    w.reserve(data_.size() + shortTags.size());
    std::size_t from = 0;
    for (const std::size_t at : shortTags) {
        w.insert(w.end(), data_.begin() + static_cast<std::ptrdiff_t>(from), data_.begin() + static_cast<std::ptrdiff_t>(at));
        w.push_back(0xD8);
        // The low five bits of a one-byte tag are the tag number itself.
        w.push_back(static_cast<std::uint8_t>(data_[at] & 0x1F));
        from = at + 1;
    }
    w.insert(w.end(), data_.begin() + static_cast<std::ptrdiff_t>(from), data_.end());
    return Value::from_cbor(w.begin(), w.end(), true, true, Value::cbor_tag_handler_t::store);
}

// 0xF6 is CBOR's null, so a dumped null is recognised without decoding.
bool SerDes::IsNoneDump(ByteView data_) { return data_.size() == 1 && data_[0] == 0xF6; }

void SerDes::ReportObjectFailure_(bool bSerialize_, const std::exception& xcp_, bool bTreatAsUserError_) {
    serdescheck::ReportFailure(bSerialize_, xcp_, bTreatAsUserError_);
}

// nullopt means failure. With bAllowNone_ a null is encoded like other values, as the single byte
// 0xF6.
std::optional<SerDes::ByteString> SerDes::SerializeObject(const Value& obj_, bool bTreatAsUserError_,
                                                          bool bAllowNone_) {
    if (obj_.is_null() && !bAllowNone_) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00932);
        return std::nullopt;
    }
    ByteString res;
    try {
        res = Encode_(obj_);
    } catch (const std::exception& xcp_) {
        ReportObjectFailure_(true, xcp_, bTreatAsUserError_);
        return std::nullopt;
    }
    return res;
}

// A decoded null comes back as an engaged optional holding a null value; nullopt stands for
// failure.
std::optional<Value> SerDes::DeserializeData(ByteView data_, bool bTreatAsUserError_) {
    Value res;
    try {
        res = Decode_(data_);
    } catch (const std::exception& xcp_) {
        ReportObjectFailure_(false, xcp_, bTreatAsUserError_);
        return std::nullopt;
    }
    return res;
}

// Unlike SerializeObject, this refuses null in every case and logs a failure as a system exception
// with a traceback.
std::optional<SerDes::ByteString> SerDes::Serialize(const Value& obj_) {
    if (obj_.is_null()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00435);
        return std::nullopt;
    }
    ByteString res;
    try {
        res = Encode_(obj_);
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_005, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00006, msg, &xcp_, logapi::GetFormattedTraceback());
        return std::nullopt;
    }
    return res;
}

std::optional<Value> SerDes::Deserialize(std::optional<ByteView> data_) {
    if (!data_.has_value()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00436);
        return std::nullopt;
    }
    Value res;
    try {
        res = Decode_(*data_);
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_006, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00007, msg, &xcp_, logapi::GetFormattedTraceback());
        return std::nullopt;
    }
    return res;
}

bool SerDes::OpenFile_(bool writeMode_) {
    if (!filePath_.has_value()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00438);
        return false;
    }
    // The stream is open in the other direction: the caller has to call CloseFile before
    // switching.
    if (IsFileOpen_(!writeMode_)) {
        if (writeOpened_)
            logapi::LogImplErrorEC(EFwErrorCode::FE_00828, FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_009, ToString()));
        else
            logapi::LogImplErrorEC(EFwErrorCode::FE_00829, FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_010, ToString()));
        return false;
    }
    // Already open in this direction: the stream and its position are kept, so records follow one
    // another.
    if (IsFileOpen_(writeMode_)) return true;

    try {
        std::string mode(writeMode_ ? CommonDefines::_CHAR_SIGN_FILE_MODE_WRITE
                                    : CommonDefines::_CHAR_SIGN_FILE_MODE_READ);
        mode += isBinaryFormat() ? CommonDefines::_CHAR_SIGN_FILE_MODE_BINARY : CommonDefines::_STR_EMPTY;
        // Opening for writing empties an existing file.
        std::ios::openmode om = writeMode_ ? (std::ios::out | std::ios::trunc) : std::ios::in;
        if (mode.find('b') != std::string::npos) om |= std::ios::binary;
        auto fh = std::make_unique<std::fstream>();
        // Stream opening reports no reason of its own. Clearing errno keeps an older error from
        // being reported as the cause; EIO stands in when none is set.
        errno = 0;
        fh->open(*filePath_, om);
        if (!fh->is_open()) throw std::system_error(errno != 0 ? errno : EIO, std::generic_category(), *filePath_);
        std::uint64_t size = 0;
        // The size is taken once, at opening, and later bounds the record lengths read from the
        // file.
        if (!writeMode_) {
            fh->seekg(0, std::ios::end);
            const auto end = fh->tellg();
            fh->seekg(0, std::ios::beg);
            if (end < 0 || !*fh) throw std::system_error(EIO, std::generic_category(), *filePath_);
            size = static_cast<std::uint64_t>(end);
        }
        // Members change only after every check has passed, so a failed opening leaves the object
        // closed.
        fh_ = std::move(fh);
        readSize_ = size;
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_011, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00010, msg, &xcp_, logapi::GetFormattedTraceback());
        return false;
    }
    if (writeMode_)
        writeOpened_ = true;
    else
        readOpened_ = true;
    return true;
}

bool SerDes::SerializeToFile(const Value& obj_, bool autoCloseFile_) {
    if (obj_.is_null()) {
        rlogapi::LogOEC(true, EFwErrorCode::FE_00437);
        return false;
    }
    if (filePath_.has_value()) {
        // A bare file name has no directory to make.
        const auto dir = std::filesystem::path(*filePath_).parent_path().string();
        if (!dir.empty()) BaseTools::MkDir(dir);
    }
    if (!IsFileOpen_(true) && !OpenFile_(true)) return false;
    try {
        // Encoding comes before the first write, so a value that cannot be encoded leaves no
        // partial record.
        const ByteString bytes = Encode_(obj_);
        std::uint8_t prefix[8];
        std::uint64_t len = bytes.size();
        // Lowest byte first, whatever the machine's byte order: a length of 300 is stored as 2C 01
        // and six zero bytes.
        for (int k = 0; k < 8; ++k) prefix[k] = static_cast<std::uint8_t>(len >> (8 * k));
        fh_->write(reinterpret_cast<const char*>(prefix), sizeof(prefix));
        fh_->write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Flushing before the test brings out write errors that buffering would still hide.
        fh_->flush();
        if (!*fh_) throw std::system_error(EIO, std::generic_category(), "write to " + *filePath_);
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_007, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00008, msg, &xcp_, logapi::GetFormattedTraceback());
        // Closing keeps a later record from being added behind a partly written one.
        CloseFile();
        return false;
    }
    if (autoCloseFile_) CloseFile();
    return true;
}

std::optional<Value> SerDes::DeserializeFromFile(bool autoCloseFile_) {
    if (!IsFileOpen_(false) && !OpenFile_(false)) return std::nullopt;
    std::optional<Value> res;
    try {
        const auto at = fh_->tellg();
        if (at < 0) throw std::system_error(EIO, std::generic_category(), "read from " + *filePath_);
        // The min keeps the unsigned subtraction from wrapping if the position lies past the
        // recorded size.
        const std::uint64_t left = readSize_ - std::min<std::uint64_t>(readSize_, static_cast<std::uint64_t>(at));
        // At the end of the file the result stays empty and nothing is logged, so a caller can
        // read until nullopt.
        if (left != 0) {
            std::uint8_t prefix[8];
            if (left < sizeof(prefix)) cborcheck::Malformed("truncated length");
            fh_->read(reinterpret_cast<char*>(prefix), sizeof(prefix));
            if (!*fh_) throw std::system_error(EIO, std::generic_category(), "read from " + *filePath_);
            std::uint64_t len = 0;
            // Rebuilds the length from the highest byte down: 01 and then 2C give 0x012C, which is
            // 300.
            for (int k = 7; k >= 0; --k) len = (len << 8) | prefix[k];
            // Tested before the buffer is allocated, so a damaged length cannot ask for more
            // memory than the file has bytes. With 20 bytes left, 12 is the largest length
            // accepted.
            if (len > left - sizeof(prefix)) cborcheck::Malformed("length beyond the end of the file");
            ByteString bytes(static_cast<std::size_t>(len));
            fh_->read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(len));
            if (!*fh_) throw std::system_error(EIO, std::generic_category(), "read from " + *filePath_);
            res = Decode_(bytes);
        }
    } catch (const std::exception& xcp_) {
        const auto msg = FmtTxt(EFwTxtID::eLogMsg_SerDes_TID_008, Txt(EFwTxtID::eLogMsg_SerDes_TID_002), ToString());
        logapi::LogSysExceptionEC(EFwErrorCode::FE_00009, msg, &xcp_, logapi::GetFormattedTraceback());
        res.reset();
    }
    // The end of the file, a failure or a null value closes the stream even without
    // autoCloseFile_; the next read then opens the file again at its first record.
    if (autoCloseFile_ || !res.has_value() || res->is_null()) CloseFile();
    return res;
}

void SerDes::CloseFile() {
    // fh_ is set only while one of the flags is, so this guard prevents a null access and makes
    // repeated calls harmless.
    if (!writeOpened_ && !readOpened_) return;
    fh_->close();
    fh_.reset();
    writeOpened_ = false;
    readOpened_ = false;
    readSize_ = 0;
}

std::string SerDes::ToString(bool bPropsOnly_) const { return _ToString(bPropsOnly_); }

std::string SerDes::_ToString(bool bPropsOnly_) const {
    const std::string props = filePath_.has_value()
                                  ? FmtTxt(EFwTxtID::eSerDes_ToString_04, PyBool(binaryFormat_), *filePath_)
                                  : FmtTxt(EFwTxtID::eSerDes_ToString_03, PyBool(binaryFormat_));
    return bPropsOnly_ ? props : FmtTxt(EFwTxtID::eSerDes_ToString_02, props);
}

// Without a path OpenFile_ refuses, but the in-memory methods still work after this.
void SerDes::_CleanUp() {
    CloseFile();
    filePath_.reset();
}

}  // namespace trte
