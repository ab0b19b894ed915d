// The remote layer's readers of text from users and servers: URL operands, S3's settings and
// request URLs, Content-Range and Retry-After, the pause between tries, S3's XML, the walk's
// order of keys, and git-annex's keys and logs. The transfers themselves are tested against
// real servers by tests/remote/remote_servers_test.py.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "AnnexKeys.h"
#include "HttpReplies.h"
#include "Md5.h"
#include "RangeFetcher.h"
#include "RemoteListing.h"
#include "RemoteUrl.h"
#include "S3Settings.h"
#include "S3Xml.h"

namespace {

TEnvironmentLookup Environment(std::map<std::string, std::string> values) {
    return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
        const auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    };
}

struct UrlCase {
    std::string Operand;
    bool Taken;
    std::string Bucket, Key, VersionId;
};

TEST(RemoteUrl, OperandsAreParsedAndKeptAsGiven) {
    const std::vector<UrlCase> cases{
        {"s3://openneuro.org/ds000001/sub-01/anat/sub-01_T1w.nii.gz", true, "openneuro.org",
         "ds000001/sub-01/anat/sub-01_T1w.nii.gz", ""},
        {"s3://bucket/a.nii?versionId=3HL4kqtJlcpXroDTDmJ.rmSpXd3dIbrHY", true, "bucket", "a.nii",
         "3HL4kqtJlcpXroDTDmJ.rmSpXd3dIbrHY"},
        {"S3://bucket/odd?name.nii", true, "bucket", "odd?name.nii", ""},
        {"s3://bucket", true, "bucket", "", ""},
        {"s3://bucket/ds/", true, "bucket", "ds/", ""},
        {"s3:///key", false, "", "", ""},
        {"s3://bu/cket?versionId=", false, "", "", ""},
        {"s3://bucket/ds/?versionId=1", false, "", "", ""},
        {"s3://bu cket/key", false, "", "", ""},
        {"https://example.org/a%20b.nii.gz", true, "", "", ""},
        {"HTTP://127.0.0.1:8080/x.hdr", true, "", "", ""},
        {"https://user:password@example.org/x.nii", false, "", "", ""},
        {"https:///x.nii", false, "", "", ""},
        {"https://example.org/\n.nii", false, "", "", ""},
        {"ftp://example.org/x.nii", false, "", "", ""},
    };
    for (const UrlCase& c : cases) {
        SCOPED_TRACE(c.Operand);
        const TRemoteUrlParse parse = ParseRemoteUrl(c.Operand);
        ASSERT_EQ(parse.Url.has_value(), c.Taken) << parse.Error;
        EXPECT_EQ(parse.Error.empty(), c.Taken);
        if (!c.Taken) continue;
        EXPECT_EQ(parse.Url->Text, c.Operand);
        EXPECT_EQ(parse.Url->Bucket, c.Bucket);
        EXPECT_EQ(parse.Url->Key, c.Key);
        EXPECT_EQ(parse.Url->VersionId, c.VersionId);
    }
    EXPECT_TRUE(NamesRemoteFile("Https://x"));
    EXPECT_FALSE(NamesRemoteFile("./s3://x"));
    EXPECT_FALSE(NamesRemoteFile("https:/x"));
}

TEST(S3Settings, TakenFromTheEnvironmentAsTheAwsCommandLineDoes) {
    const TS3Settings defaults = S3SettingsFrom(Environment({}), false);
    EXPECT_EQ(defaults.Region, "us-east-1");
    EXPECT_EQ(defaults.Endpoint, "https://s3.us-east-1.amazonaws.com");
    EXPECT_FALSE(defaults.Credentials);

    const TS3Settings set =
        S3SettingsFrom(Environment({{"AWS_DEFAULT_REGION", "eu-west-1"},
                                    {"AWS_ENDPOINT_URL", "http://general:1"},
                                    {"AWS_ENDPOINT_URL_S3", "http://127.0.0.1:9000/"},
                                    {"AWS_ACCESS_KEY_ID", "AKID"},
                                    {"AWS_SECRET_ACCESS_KEY", "SECRET"},
                                    {"AWS_SESSION_TOKEN", "TOKEN"}}),
                       false);
    EXPECT_EQ(set.Region, "eu-west-1");
    EXPECT_EQ(set.Endpoint, "http://127.0.0.1:9000");
    ASSERT_TRUE(set.Credentials);
    EXPECT_EQ(set.Credentials->SessionToken, "TOKEN");

    EXPECT_EQ(S3SettingsFrom(Environment({{"AWS_REGION", "ap-south-1"},
                                          {"AWS_DEFAULT_REGION", "eu-west-1"},
                                          {"AWS_ENDPOINT_URL_S3", ""},
                                          {"AWS_ENDPOINT_URL", "http://general:1"}}),
                             false)
                  .Endpoint,
              "http://general:1");
    // A key without its secret signs nothing, and --no-sign-request leaves both unread.
    EXPECT_FALSE(S3SettingsFrom(Environment({{"AWS_ACCESS_KEY_ID", "AKID"}}), false).Credentials);
    EXPECT_FALSE(
        S3SettingsFrom(
            Environment({{"AWS_ACCESS_KEY_ID", "AKID"}, {"AWS_SECRET_ACCESS_KEY", "SECRET"}}), true)
            .Credentials);
}

TEST(S3Settings, RequestsArePathStyleAndEncoded) {
    const TS3Settings s3 =
        S3SettingsFrom(Environment({{"AWS_ENDPOINT_URL", "https://s3.x"}}), true);
    const TRemoteUrl url = *ParseRemoteUrl("s3://openneuro.org/ds 1/a+b~é.nii?versionId=v=1").Url;
    EXPECT_EQ(S3ObjectRequestUrl(s3, url),
              "https://s3.x/openneuro.org/ds%201/a%2Bb~%C3%A9.nii?versionId=v%3D1");
    EXPECT_EQ(S3ListRequestUrl(s3, "b", "ds/sub 1/", "", 2),
              "https://s3.x/b?list-type=2&max-keys=2&prefix=ds%2Fsub%201%2F");
    EXPECT_EQ(S3ListRequestUrl(s3, "b", "", "tok/=+", 1000),
              "https://s3.x/b?continuation-token=tok%2F%3D%2B&list-type=2&max-keys=1000&prefix=");
    const TFetchTarget https = TargetOf(*ParseRemoteUrl("https://h/x?y=1").Url, s3);
    EXPECT_EQ(https.RequestUrl, "https://h/x?y=1");
    EXPECT_FALSE(https.S3);
}

struct RangeCase {
    std::string Header;
    bool Taken;
    std::optional<std::uint64_t> First;
    std::uint64_t Last;
    std::optional<std::uint64_t> Total;
};

TEST(HttpReplies, ContentRange) {
    const std::vector<RangeCase> cases{
        {"bytes 0-1023/5000", true, 0, 1023, 5000},
        {"  Bytes 100-100/101\r\n", true, 100, 100, 101},
        {"bytes 0-9/*", true, 0, 9, std::nullopt},
        {"bytes */5000", true, std::nullopt, 0, 5000},
        {"bytes 0-18446744073709551614/18446744073709551615", true, 0, 18446744073709551614u,
         18446744073709551615u},
        {"bytes 0-18446744073709551616/18446744073709551617", false, {}, 0, {}},
        {"bytes 10-9/100", false, {}, 0, {}},
        {"bytes 0-100/100", false, {}, 0, {}},
        {"bytes */*", false, {}, 0, {}},
        {"bytes -5/100", false, {}, 0, {}},
        {"bytes +1-5/100", false, {}, 0, {}},
        {"items 0-1/2", false, {}, 0, {}},
        {"bytes 0-1", false, {}, 0, {}},
        {"", false, {}, 0, {}},
    };
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(c.Header);
        const std::optional<TContentRange> range = ParseContentRange(c.Header);
        ASSERT_EQ(range.has_value(), c.Taken);
        if (!c.Taken) continue;
        EXPECT_EQ(range->First, c.First);
        EXPECT_EQ(range->Last, c.Last);
        EXPECT_EQ(range->Total, c.Total);
    }
}

TEST(HttpReplies, RetryAfterAndWords) {
    EXPECT_EQ(ParseRetryAfterSeconds(" 7 ", 0), 7u);
    EXPECT_EQ(ParseRetryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT", 1445412470), 10u);
    EXPECT_EQ(ParseRetryAfterSeconds("Wed, 21 Oct 2015 07:28:00 GMT", 1445412490), 0u);
    EXPECT_FALSE(ParseRetryAfterSeconds("soon", 0));
    EXPECT_FALSE(ParseRetryAfterSeconds("-3", 0));
    EXPECT_EQ(StatusText(404), "404 Not Found");
    EXPECT_EQ(StatusText(599), "599 (a server error)");
    EXPECT_EQ(GroupedDigits(0), "0");
    EXPECT_EQ(GroupedDigits(1000), "1,000");
    EXPECT_EQ(GroupedDigits(123456789), "123,456,789");
    EXPECT_EQ(HeaderValue("content-range: bytes 0-1/2\r\n", "Content-Range"), "bytes 0-1/2");
    EXPECT_FALSE(HeaderValue("Content-Ranges: x", "Content-Range"));
}

TEST(RangeFetcher, PausesDoubleWithinTheirBoundsAndRetryAfterIsBounded) {
    TFetchSettings settings;
    settings.BackoffFirst = std::chrono::milliseconds(100);
    settings.BackoffMost = std::chrono::milliseconds(1000);
    settings.RetryAfterMost = std::chrono::milliseconds(5000);
    const std::vector<std::pair<unsigned, std::int64_t>> fullPauses{
        {1, 100}, {2, 200}, {3, 400}, {4, 800}, {5, 1000}, {40, 1000}};
    for (const auto& [attempt, full] : fullPauses) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(RetryDelay(settings, attempt, std::nullopt, 0.0).count(), full / 2);
        EXPECT_EQ(RetryDelay(settings, attempt, std::nullopt, 1.0).count(), full);
        const auto drawn = RetryDelay(settings, attempt, std::nullopt, 0.37).count();
        EXPECT_GT(drawn, full / 2);
        EXPECT_LT(drawn, full);
    }
    EXPECT_EQ(RetryDelay(settings, 1, 2, 0.5).count(), 2000);
    EXPECT_EQ(RetryDelay(settings, 1, 0, 0.5).count(), 0);
    EXPECT_EQ(RetryDelay(settings, 1, 86400 * 365, 0.5).count(), 5000);
}

TEST(RangeFetcher, CaBundleFromTheEnvironment) {
    EXPECT_EQ(FetchSettingsFrom(Environment({})).CaBundle, "");
    EXPECT_EQ(FetchSettingsFrom(Environment({{"SSL_CERT_FILE", "/b"}})).CaBundle, "/b");
    EXPECT_EQ(FetchSettingsFrom(Environment({{"SSL_CERT_FILE", "/b"}, {"CURL_CA_BUNDLE", "/a"}}))
                  .CaBundle,
              "/a");
}

TEST(RangeFetcher, ARestStartsWhereTheFirstReadStopped) {
    TRangeRequest first;
    first.Offset = 100;
    first.Length = 1024;
    TFetchResult got;
    got.Bytes.assign(1024, 'x');
    const TRangeRequest rest = ContinuedRange(first, got, 4000);
    EXPECT_EQ(rest.Offset, 1124u);
    EXPECT_EQ(rest.Length, 2876u);
    EXPECT_EQ(ContinuedRange(first, got, 1000).Length, 0u);
}

TEST(S3Xml, ListPages) {
    const TS3ListPage page = ParseS3ListPage(
        R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>b</Name>
<IsTruncated>true</IsTruncated><Contents><Key>ds/a&amp;b.nii</Key><Size>352</Size></Contents>
<Contents><Key>ds/sub-01/</Key><Size>0</Size></Contents>
<NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
</ListBucketResult>)");
    ASSERT_EQ(page.Error, "");
    ASSERT_EQ(page.Objects.size(), 2u);
    EXPECT_EQ(page.Objects[0].Key, "ds/a&b.nii");
    EXPECT_EQ(page.Objects[0].Size, 352u);
    EXPECT_TRUE(page.Truncated);
    EXPECT_EQ(page.ContinuationToken, "1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=");

    const std::vector<std::string> refused{
        "<ListBucketResult><Contents><Key>a</Key><Size>12x</Size></Contents></ListBucketResult>",
        "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>",
        "<Error><Code>AccessDenied</Code></Error>",
        "<ListBucketResult><Contents><Key>a</Key>",
        "not xml",
        "<!DOCTYPE d [<!ENTITY a 'aaaaaaaaaa'><!ENTITY b '&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;'>"
        "<!ENTITY c '&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;'><!ENTITY d '&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;'>"
        "<!ENTITY e '&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;'>]><ListBucketResult><Contents><Key>&e;&e;"
        "</Key></Contents></ListBucketResult>",
    };
    for (const std::string& xml : refused) {
        SCOPED_TRACE(xml);
        const TS3ListPage bad = ParseS3ListPage(xml);
        EXPECT_NE(bad.Error, "");
        EXPECT_TRUE(bad.Objects.empty());
    }
    EXPECT_EQ(S3ErrorCode("<Error><Code>NoSuchKey</Code><Message>m</Message></Error>"),
              "NoSuchKey");
    EXPECT_EQ(S3ErrorCode("<Error><Message>m</Message></Error>"), "");
    EXPECT_EQ(S3ErrorCode("<html>"), "");
}

TEST(RemoteListing, KeysComeInTheOrderOfTheLocalWalk) {
    // The local walk lists each folder in byte order and goes into a folder where it comes:
    // "a/x" before "a.b" although '.' sorts before '/'.
    std::vector<std::string> keys{"ds/a.b",   "ds/a/x",   "ds/a-c", "ds/B",
                                  "ds/a/b/c", "ds/a/b.x", "ds/ab",  "ds/a/b"};
    std::sort(keys.begin(), keys.end(), ComesFirstInWalk);
    const std::vector<std::string> walked{"ds/B",   "ds/a/b", "ds/a/b/c", "ds/a/b.x",
                                          "ds/a/x", "ds/a-c", "ds/a.b",   "ds/ab"};
    EXPECT_EQ(keys, walked);
    EXPECT_FALSE(ComesFirstInWalk("ds/a", "ds/a"));
}

TEST(RemoteListing, AnHttpsFolderPointsToFiles0From) {
    TRangeFetcher fetcher{TFetchSettings{}};
    const TRemoteListing listing = ListRemoteFolder(fetcher, S3SettingsFrom(Environment({}), true),
                                                    *ParseRemoteUrl("https://h/ds/").Url);
    EXPECT_NE(listing.Failure.find("--files0-from"), std::string::npos);
    EXPECT_EQ(fetcher.Counts().Requests, 0u);
}

struct KeyCase {
    std::string Text;
    bool Taken;
    std::string Backend;
    std::optional<std::uint64_t> Size;
    std::string Name;
};

TEST(AnnexKeys, KeysAndTheirSizes) {
    const std::vector<KeyCase> cases{
        {"SHA256E-s123456--9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.nii.gz",
         true, "SHA256E", 123456,
         "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08.nii.gz"},
        {"MD5E-s0--d41d8cd98f00b204e9800998ecf8427e", true, "MD5E", 0,
         "d41d8cd98f00b204e9800998ecf8427e"},
        {"WORM-s30-m1456348000--sub-01_bold.nii", true, "WORM", 30, "sub-01_bold.nii"},
        {"SHA256E-s1048576-S262144-C2--abc.nii", true, "SHA256E", 1048576, "abc.nii"},
        {"URL--http&c%%example.org%x.nii", true, "URL", std::nullopt, "http&c%%example.org%x.nii"},
        {"SHA256E-s12x--abc", false, "", {}, ""},
        {"SHA256E-x12--abc", false, "", {}, ""},
        {"SHA256E-s--abc", false, "", {}, ""},
        {"SHA256E-s12--", false, "", {}, ""},
        {"-s12--abc", false, "", {}, ""},
        {"SHA256E-s12--a/b", false, "", {}, ""},
        {"SHA256E-s99999999999999999999--abc", false, "", {}, ""},
        {"plain.nii.gz", false, "", {}, ""},
        {"MD5E-s3--ab\ncd", false, "", {}, ""},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.Text);
        const std::optional<TAnnexKey> key = ParseAnnexKey(c.Text);
        ASSERT_EQ(key.has_value(), c.Taken);
        if (!c.Taken) continue;
        EXPECT_EQ(key->Backend, c.Backend);
        EXPECT_EQ(key->Size, c.Size);
        EXPECT_EQ(key->Name, c.Name);
    }
    EXPECT_TRUE(AnnexKeyOfLinkTarget(
        "../../.git/annex/objects/Xk/9P/MD5E-s3--acbd18db4cc2f85cedef654fccc4a4d8/"
        "MD5E-s3--acbd18db4cc2f85cedef654fccc4a4d8"));
    EXPECT_FALSE(AnnexKeyOfLinkTarget("../elsewhere/MD5E-s3--acbd18db4cc2f85cedef654fccc4a4d8"));
    EXPECT_EQ(AbsentContentText(*ParseAnnexKey("MD5E-s3--x")),
              "annexed, content not present (MD5E-s3--x): datalad get or git annex get fetches it");
}

TEST(AnnexKeys, Md5AndTheBranchsLayout) {
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(Md5Hex("The quick brown fox jumps over the lazy dog"),
              "9e107d9d372bb6826bd81d3542a419d6");
    // 56 bytes: the length no longer fits the block it ends, so padding takes a second one.
    EXPECT_EQ(Md5Hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(AnnexBranchLogPath("abc", ".log.web"), "900/150/abc.log.web");
}

TEST(AnnexKeys, TheNewestLineOfAUrlDecides) {
    const std::string log =
        "1507541153.566038s 1 http://127.0.0.1:1/a.nii\n"
        "1507541100s 1 https://mirror.example/a.nii\n"
        "1507541200s 0 https://mirror.example/a.nii\n"
        "1507541300s 1 :s3://bucket/a.nii?versionId=v1\r\n"
        "1507541000s 0 http://127.0.0.1:1/a.nii\n"
        "garbage\n"
        "1507541400s 2 http://x/y\n"
        "12s 1 yt:http://x/video\n"
        "1507541400s 1 ftp://x/y";
    EXPECT_EQ(StandingWebUrls(log), (std::vector<std::string>{"http://127.0.0.1:1/a.nii",
                                                              "s3://bucket/a.nii?versionId=v1"}));
    EXPECT_TRUE(StandingWebUrls("").empty());
}

}  // namespace

namespace {

// As git-annex wrote them for a tree exported to a versioned bucket, and for a remote that
// stores keys as objects of their own.
constexpr const char* kRemoteLog =
    "e8c9e8ea-05c8-4626-a9c8-e65310d3fa68 bucket=annexbucket datacenter=us-east-1 "
    "encryption=none exporttree=yes host=127.0.0.1 name=s3 port=45933 protocol=http "
    "publicurl=http://127.0.0.1:45933/annexbucket/ requeststyle=path signature=v4 "
    "storageclass=STANDARD type=S3 versioning=yes timestamp=1798957168.980165079s\n"
    "0b8c2a4e-0000-4000-8000-000000000001 type=S3 name=keys bucket=k fileprefix=annex/ "
    "publicurl=https://k.example/objects timestamp=1798957100s\n"
    "0b8c2a4e-0000-4000-8000-000000000002 type=S3 name=private bucket=p "
    "timestamp=1798957100s\n"
    "0b8c2a4e-0000-4000-8000-000000000003 type=webdav name=dav publicurl=https://dav/ "
    "timestamp=1798957100s\n";

TEST(AnnexKeys, S3SpecialRemotesThatHoldTheKeyGiveItsPublicUrl) {
    const TAnnexKey key = *ParseAnnexKey("SHA256E-s2000--76f5.nii");
    TAnnexLogs logs;
    logs.Remotes = kRemoteLog;
    logs.Location =
        "1798957152.967904834s 1 4780175c-ad23-4063-924b-42d5fdd8c947\n"
        "1798957169.063331425s 1 e8c9e8ea-05c8-4626-a9c8-e65310d3fa68\n"
        "1798957101s 1 0b8c2a4e-0000-4000-8000-000000000001\n"
        "1798957101s 1 0b8c2a4e-0000-4000-8000-000000000002\n"
        "1798957101s 1 0b8c2a4e-0000-4000-8000-000000000003\n";
    logs.RemoteState =
        "1798957160s e8c9e8ea-05c8-4626-a9c8-e65310d3fa68:V +old-version#sub/a.nii\n"
        "1798957169.062788185s e8c9e8ea-05c8-4626-a9c8-e65310d3fa68:V "
        "+aa955352-f644-4ace-92a9-fe608d24d902#sub/a.nii\n"
        "1798957170s 0b8c2a4e-0000-4000-8000-000000000009:V +other#x.nii\n";
    EXPECT_EQ(
        S3RemoteUrls(key, logs),
        (std::vector<std::string>{"http://127.0.0.1:45933/annexbucket/sub/a.nii?versionId="
                                  "aa955352-f644-4ace-92a9-fe608d24d902",
                                  "https://k.example/objects/annex/SHA256E-s2000--76f5.nii"}));
    // Dropped from the remotes since: the newest line of the location log decides.
    logs.Location +=
        "1798957200s 0 e8c9e8ea-05c8-4626-a9c8-e65310d3fa68\n"
        "1798957200s 0 0b8c2a4e-0000-4000-8000-000000000001\n";
    EXPECT_TRUE(S3RemoteUrls(key, logs).empty());
}

}  // namespace
