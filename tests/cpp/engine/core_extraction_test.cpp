// The engine's archive object over a reader of its own making: what the
// core does around a format's decoder (the callback protocol, the password,
// folders, links, listed failures) and when it keeps a decoder between
// Extract calls, whatever the format.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "engine_test_support.h"
#include "enginelib/core/in_archive.h"

namespace enginetest {
namespace {

using enginelib::Item;
using enginelib::ItemOutcome;

// What the readers of one archive object were asked.
struct Log {
    int decodersMade = 0;
    // "decoder:index" per decode call.
    std::vector<std::string> decodes;
    // The password was at hand when an item was decoded.
    std::vector<bool> passwordAtHand;
    // Results the decoders give, by index (kOK otherwise).
    std::map<UInt32, Int32> results;
    bool reusable = true;
    // Runs inside a decode, as an output stream might.
    std::function<void()> duringDecode;
};

class FakeDecoder final : public enginelib::ItemDecoder {
public:
    FakeDecoder(Log& log, int number) : m_log(log), m_number(number) {}

    ItemOutcome decode(UInt32 index, ISequentialOutStream* out, enginelib::PasswordRequest& password) override {
        m_log.decodes.push_back(std::to_string(m_number) + ":" + std::to_string(index));
        m_log.passwordAtHand.push_back(password.asked() && password.status() == S_OK);
        if (std::function<void()> hook = std::exchange(m_log.duringDecode, nullptr)) {
            hook();
        }
        const std::string data = "item" + std::to_string(index);
        UInt32 done = 0;
        if (out != nullptr && out->Write(data.data(), static_cast<UInt32>(data.size()), &done) != S_OK) {
            return enginelib::ItemOutcome::streamFailure(E_FAIL);
        }
        const auto result = m_log.results.find(index);
        return enginelib::ItemOutcome::of(result != m_log.results.end() ? result->second : engine::kOK);
    }

    bool reusable() const override { return m_log.reusable; }

private:
    Log& m_log;
    const int m_number;
};

class FakeReader final : public enginelib::FormatReader {
public:
    FakeReader(Log& log, std::vector<Item> items) : m_log(log), m_items(std::move(items)) {}

    HRESULT open(IInStream&, UInt64, enginelib::PasswordRequest&) override { return S_OK; }
    const std::vector<Item>& items() const override { return m_items; }
    std::unique_ptr<enginelib::ItemDecoder> newDecoder(IInStream&) const override {
        return std::make_unique<FakeDecoder>(m_log, ++m_log.decodersMade);
    }

private:
    Log& m_log;
    const std::vector<Item> m_items;
};

Item file(const char16_t* name) {
    Item item;
    item.path = name;
    item.isRegularFile = true;
    return item;
}

struct Fixture {
    Log log;
    ComPtr<enginelib::InArchive> archive;
    ComPtr<MemoryInStream> stream{new MemoryInStream(Bytes(16, 0))};

    explicit Fixture(std::vector<Item> items)
        : archive(new enginelib::InArchive([this, items] { return std::make_unique<FakeReader>(log, items); })) {
        EXPECT_EQ(archive->Open(stream.get(), nullptr, nullptr), S_OK);
    }

    HRESULT extract(std::vector<UInt32> indices, RecordingExtractCallback& callback) {
        return archive->Extract(indices.data(), static_cast<UInt32>(indices.size()), 0, &callback);
    }
};

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CoreExtraction, OnlyPlainDataReachesTheDecoder) {
    Item folder = file(u"dir");
    folder.isDir = true;
    folder.isRegularFile = false;
    Item symlink = file(u"link");
    symlink.linkTarget = "target/file";
    Item hardLink = file(u"hard");
    hardLink.dataFrom = 0;
    Item dangling = file(u"dangling");
    dangling.linkUnresolved = true;
    Item failing = file(u"failing");
    failing.failure = engine::kUnsupportedMethod;
    Fixture fixture({file(u"a"), folder, symlink, hardLink, dangling, failing});
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);

    ASSERT_EQ(extractAll(*fixture.archive.get(), *callback.get()), S_OK);
    // Item 0, and item 3 through the item that holds its data.
    EXPECT_EQ(fixture.log.decodes, (std::vector<std::string>{"1:0", "1:0"}));
    const std::map<UInt32, Int32> expected{{0, engine::kOK},          {1, engine::kOK},
                                           {2, engine::kOK},          {3, engine::kOK},
                                           {4, engine::kUnavailable}, {5, engine::kUnsupportedMethod}};
    EXPECT_EQ(callback->results(), expected);
    EXPECT_EQ(text(callback->data()[2]), "target/file");
    EXPECT_EQ(text(callback->data()[3]), "item0");
}

TEST(CoreExtraction, PasswordIsAskedBeforeAnEncryptedItemIsDecoded) {
    Item secret = file(u"secret");
    secret.encrypted = true;
    {
        Fixture fixture({file(u"plain"), secret});
        ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback(PasswordAnswer{u"pw"}));
        ASSERT_EQ(extractAll(*fixture.archive.get(), *callback.get()), S_OK);
        EXPECT_EQ(fixture.log.passwordAtHand, (std::vector<bool>{false, true}));
        EXPECT_EQ(callback->passwordRequests(), 1);
    }
    {
        Fixture fixture({file(u"plain"), secret});
        ComPtr<RecordingExtractCallback> callback(
            new RecordingExtractCallback(PasswordAnswer{std::nullopt, E_ABORT}));
        EXPECT_EQ(extractAll(*fixture.archive.get(), *callback.get()), E_ABORT);
        EXPECT_EQ(fixture.log.decodes, (std::vector<std::string>{"1:0"}));
    }
}

TEST(CoreExtraction, DecoderIsKeptOnlyAfterACleanCall) {
    Fixture fixture({file(u"a"), file(u"b"), file(u"c")});
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(fixture.extract({0}, *callback.get()), S_OK);
    ASSERT_EQ(fixture.extract({1}, *callback.get()), S_OK);
    EXPECT_EQ(fixture.log.decodersMade, 1);

    // An item that failed: the next call starts afresh.
    fixture.log.results[1] = engine::kDataError;
    ASSERT_EQ(fixture.extract({1}, *callback.get()), S_OK);
    ASSERT_EQ(fixture.extract({2}, *callback.get()), S_OK);
    EXPECT_EQ(fixture.log.decodersMade, 2);

    // A decoder that cannot serve another call is dropped at the end of
    // the call that used it.
    fixture.log.reusable = false;
    ASSERT_EQ(fixture.extract({2}, *callback.get()), S_OK);
    ASSERT_EQ(fixture.extract({2}, *callback.get()), S_OK);
    EXPECT_EQ(fixture.log.decodes, (std::vector<std::string>{"1:0", "1:1", "1:1", "2:2", "2:2", "3:2"}));
}

TEST(CoreExtraction, NestedCallGetsADecoderOfItsOwn) {
    Fixture fixture({file(u"a"), file(u"b")});
    ComPtr<RecordingExtractCallback> inner(new RecordingExtractCallback);
    fixture.log.duringDecode = [&] { EXPECT_EQ(fixture.extract({1}, *inner.get()), S_OK); };
    ComPtr<RecordingExtractCallback> outer(new RecordingExtractCallback);
    ASSERT_EQ(fixture.extract({0, 1}, *outer.get()), S_OK);
    EXPECT_EQ(fixture.log.decodes, (std::vector<std::string>{"1:0", "2:1", "1:1"}));
    EXPECT_EQ(text(inner->data()[1]), "item1");
    EXPECT_EQ(text(outer->data()[1]), "item1");
}

// A callback may not pull the open archive from under the running call; the
// archive closes or opens again once the call is over.
TEST(CoreExtraction, CloseOrOpenDuringExtractIsRefused) {
    Fixture fixture({file(u"a"), file(u"b")});
    HRESULT closed = S_OK;
    HRESULT reopened = S_OK;
    fixture.log.duringDecode = [&] {
        closed = fixture.archive->Close();
        reopened = fixture.archive->Open(fixture.stream.get(), nullptr, nullptr);
    };
    ComPtr<RecordingExtractCallback> callback(new RecordingExtractCallback);
    ASSERT_EQ(fixture.extract({0, 1}, *callback.get()), S_OK);
    EXPECT_EQ(closed, E_FAIL);
    EXPECT_EQ(reopened, E_FAIL);
    EXPECT_EQ(text(callback->data()[1]), "item1");
    EXPECT_EQ(fixture.archive->Close(), S_OK);
    EXPECT_EQ(fixture.archive->Open(fixture.stream.get(), nullptr, nullptr), S_OK);
}

}  // namespace
}  // namespace enginetest
