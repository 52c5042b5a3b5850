// The HTTP endpoint fed by raw sockets: refusals, limits, keep-alive, slow clients, stopping.
#include "serverfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace fiscal::rpc;
using namespace rpctest;

namespace {

// A JSON request whose body comes as one chunk.
std::string chunkedPost(const std::string &body)
{
    char len[16];
    std::snprintf(len, sizeof len, "%zx", body.size());
    return "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: chunked\r\n\r\n" + std::string(len) + "\r\n" + body + "\r\n0\r\n\r\n";
}

} // namespace

TEST_F(ServerTest, RawRequestsGetClearAnswers)
{
    ServerOptions opt;
    opt.maxHeaderBytes = 4096;
    startServer(opt);
    const std::string target = "/rpc/Test.rdmEcho";
    const std::string json = "application/json";
    const std::string badCbor("\xA2\x67jsonrpc", 9);

    struct Case {
        const char *name;
        std::string request;
        int status;
        int code;   // JSON-RPC code in a JSON body; 0: not checked
    };
    const std::vector<Case> cases = {
        {"echo json", rawhttp::post(target, json, jsonCall("Echo", "[1]")), 200, 0},
        {"json with charset", rawhttp::post(target, "application/json; charset=utf-8", jsonCall("Echo")), 200, 0},
        {"malformed json", rawhttp::post(target, json, "{\"jsonrpc\":"), 200, code::ParseError},
        {"invalid utf8 json", rawhttp::post(target, json, jsonCall("Echo", "[\"\xC3\x28\"]")), 200,
         code::ParseError},
        {"empty body", rawhttp::post(target, json, ""), 200, code::ParseError},
        {"wrong version", rawhttp::post(target, json, R"({"jsonrpc":"1.0","method":"Echo","id":1})"),
         200, code::InvalidRequest},
        {"empty batch", rawhttp::post(target, json, "[]"), 200, code::InvalidRequest},
        {"params object", rawhttp::post(target, json, jsonCall("Echo", "{}")), 200, code::InvalidParams},
        {"params object, unknown method", rawhttp::post(target, json, jsonCall("Nope", "{}")), 200,
         code::MethodNotFound},
        {"unknown method", rawhttp::post(target, json, jsonCall("Nope")), 200, code::MethodNotFound},
        {"unknown object", rawhttp::post("/rpc/Nobody.rdmX", json, jsonCall("Echo")), 200,
         code::MethodNotFound},
        {"other path", rawhttp::post("/api/Test.rdmEcho", json, jsonCall("Echo")), 404, code::MethodNotFound},
        {"no object", rawhttp::post("/rpc/", json, jsonCall("Echo")), 404, 0},
        {"nested path", rawhttp::post("/rpc/Test.rdmEcho/x", json, jsonCall("Echo")), 404, 0},
        {"query string", rawhttp::post("/rpc/Test.rdmEcho?x=1", json, jsonCall("Echo")), 404, 0},
        {"get", "GET /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\n\r\n", 405, code::InvalidRequest},
        {"put", "PUT /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Length: 0\r\n\r\n", 405, 0},
        {"text/plain", rawhttp::post(target, "text/plain", jsonCall("Echo")), 415, code::InvalidRequest},
        {"no content type", "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Length: 2\r\n\r\n{}",
         415, 0},
        {"no length", "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n\r\n",
         411, 0},
        {"too large declared",
         "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Content-Length: 100000000\r\n\r\n{",
         413, code::InvalidRequest},
        {"too large chunked",
         "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n200000\r\n" + std::string(0x200000, ' ') + "\r\n0\r\n\r\n",
         413, 0},
        {"chunked ok", chunkedPost(jsonCall("Echo", "[\"chunk\"]")), 200, 0},
        // Held until their line ends, a chunk's size line and a trailer are bounded too.
        {"endless chunk size line",
         "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n1;x=" + std::string(200000, 'a'),
         400, 0},
        {"endless trailer",
         "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\n\r\n4\r\nnull\r\n0\r\nX-Trailer: " + std::string(200000, 'a'),
         400, 0},
        {"oversized header",
         "POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nX-Filler: " + std::string(8000, 'a')
             + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
         431, 0},
        {"not http", "HELLO THERE\r\n\r\n", 400, 0},
        {"bad header line", "POST /rpc/Test.rdmEcho HTTP/1.1\r\nno colon here\r\n\r\n", 400, 0},
        {"expect continue",
         rawhttp::post(target, json, jsonCall("Echo", "[2]"), "Expect: 100-continue\r\n"), 200, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        rawhttp::Connection conn(port);
        conn.send(c.request);
        const rawhttp::Response res = conn.read();
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(res.headers.count("content-type") ? res.headers.at("content-type") : "",
                  "application/json");
        if (c.code) {
            EXPECT_EQ(rawhttp::jsonErrorCode(res.body), c.code) << res.body;
        }
        if (c.status == 200 && c.code == 0) {
            EXPECT_NE(res.body.find("\"result\":"), std::string::npos) << res.body;
        }
        if (c.status != 200) {
            // The body of an HTTP refusal is an error envelope too.
            EXPECT_NE(rawhttp::jsonErrorCode(res.body), 0) << res.body;
            EXPECT_TRUE(conn.closedByPeer(10000));
        }
    }

    // CBOR requests get CBOR answers, errors included.
    rawhttp::Connection conn(port);
    conn.send(rawhttp::post(target, "application/cbor", badCbor));
    const rawhttp::Response res = conn.read();
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.at("content-type"), "application/cbor");
    EXPECT_EQ(cborErrorCode(res.body), QCborValue(code::ParseError));
}

// A message repeats a name it did not find, cut: a huge name never comes back whole.
TEST_F(ServerTest, UnknownNamesComeBackCut)
{
    startServer();
    const std::string name(500000, 'x');
    const std::pair<std::string, std::string> calls[] = {{"/rpc/Test.rdmEcho", name},
                                                         {"/rpc/Nobody" + std::string(8000, 'y'), "Echo"}};
    for (const auto &[path, method] : calls) {
        rawhttp::Connection conn(port);
        conn.send(rawhttp::post(path, "application/json", jsonCall(method)));
        const rawhttp::Response res = conn.read();
        EXPECT_EQ(rawhttp::jsonErrorCode(res.body), code::MethodNotFound) << res.body.substr(0, 200);
        EXPECT_LT(res.body.size(), 400u);
        EXPECT_NE(res.body.find("\u2026"), std::string::npos) << res.body;
    }
}

TEST_F(ServerTest, GarbageNeverTakesTheServerDown)
{
    ServerOptions opt;
    opt.readTimeout = std::chrono::milliseconds(300);
    startServer(opt);
    const std::string valid = rawhttp::post("/rpc/Test.rdmEcho", "application/cbor",
                                            QCborValue(QCborMap{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                                                {QStringLiteral("method"), QStringLiteral("Echo")},
                                                                {QStringLiteral("id"), 1}})
                                                .toCbor()
                                                .toStdString());
    std::mt19937 rng(1234);
    for (int i = 0; i < 60; ++i) {
        std::string bytes = valid;
        // Flip, cut or splice random bytes of a valid request, headers included.
        const int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits && !bytes.empty(); ++e) {
            const std::size_t at = rng() % bytes.size();
            switch (rng() % 3) {
            case 0: bytes[at] = char(rng()); break;
            case 1: bytes.erase(at, 1 + rng() % 8); break;
            default: bytes.insert(at, std::string(1 + rng() % 4, char(rng()))); break;
            }
        }
        rawhttp::Connection conn(port);
        conn.send(bytes);
        conn.halfClose();
        const rawhttp::Response res = conn.read(5000);
        // Whatever came back is a complete answer with an envelope, or nothing at all.
        if (res.status != 0 && res.status != 200) {
            EXPECT_NE(errorCodeOf(res), 0) << res.status;
        }
    }
    Client client(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(client.call(kObject, QStringLiteral("Echo"), {}).ok());
}

TEST_F(ServerTest, BearerToken)
{
    ServerOptions opt;
    opt.token = "s3cret-token";
    startServer(opt);
    const std::vector<std::pair<std::string, int>> cases = {
        {"", 401},
        {"Authorization: Bearer wrong\r\n", 401},
        {"Authorization: Bearer s3cret-token2\r\n", 401},
        {"Authorization: Bearer s3cret-toke\r\n", 401},
        {"Authorization: Basic s3cret-token\r\n", 401},
        {"Authorization: s3cret-token\r\n", 401},
        {"Authorization: Bearer s3cret-token\r\n", 200},
        {"Authorization: bearer s3cret-token\r\n", 200},
    };
    for (const auto &[header, status] : cases) {
        SCOPED_TRACE(header);
        rawhttp::Connection conn(port);
        conn.send(rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo"), header));
        const rawhttp::Response res = conn.read();
        EXPECT_EQ(res.status, status);
        if (status == 401) {
            EXPECT_EQ(rawhttp::jsonErrorCode(res.body), code::Unauthorized);
            EXPECT_EQ(res.headers.count("www-authenticate"), 1u);
        }
    }

    // Through the client, a refusal is a failed reply and never a result.
    for (const QString &token : {QString(), QStringLiteral("wrong")}) {
        Client client(QStringLiteral("127.0.0.1"), port, token);
        const Reply r = client.call(kObject, QStringLiteral("Echo"), {1});
        ASSERT_TRUE(r.isError());
        EXPECT_EQ(r.errorCode(), code::Unauthorized);
    }
    Client good(QStringLiteral("127.0.0.1"), port, QStringLiteral("s3cret-token"));
    EXPECT_TRUE(good.call(kObject, QStringLiteral("Echo"), {1}).ok());
}

// The caller's role goes on the answers to that caller, and to nobody after it on the same
// kept connection (a health check through the proxy's pool of connections).
TEST_F(ServerTest, TheRoleGoesOnlyToItsOwnCaller)
{
    ServerOptions opt;
    opt.authenticate = [](const Credentials &given, Identity &who) {
        who = {};
        if (given.bearer && *given.bearer == "sessao") {
            who.user = "ana";
            who.role = "operador";
            who.session = "hash";
        }
        return AuthVerdict::Accepted;
    };
    opt.answerGet = [](std::string_view path) -> std::optional<PlainAnswer> {
        if (path == "/health")
            return PlainAnswer{200, "text/plain", "ok"};
        return std::nullopt;
    };
    startServer(opt);
    rawhttp::Connection conn(port);
    conn.send(rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo"), "Authorization: Bearer sessao\r\n"));
    rawhttp::Response res = conn.read();
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers["x-fiscal-papel"], "operador");
    conn.send("GET /health HTTP/1.1\r\nHost: t\r\n\r\n");
    res = conn.read();
    ASSERT_EQ(res.status, 200);
    EXPECT_EQ(res.headers.count("x-fiscal-papel"), 0u);
}

// Without a session only signing in is let through: one small request with its length
// declared, one sign-in per batch; a signed-in caller keeps the whole body limit.
TEST_F(ServerTest, ACallerWithoutASessionSendsOneSmallSignInAtATime)
{
    dispatcher.add(kObject.toStdString(), "SignIn", [](const QCborArray &, ValueWriter &w) {
        w.string(std::string_view("ok"));
    }, CallKind::SignIn);
    ServerOptions opt;
    opt.authenticate = [](const Credentials &given, Identity &who) {
        who = {};
        if (given.bearer && *given.bearer == "sessao")
            who.user = "ana";
        return AuthVerdict::Accepted;
    };
    startServer(opt);
    const std::string session = "Authorization: Bearer sessao\r\n";
    const std::string large = jsonCall("Echo", "[\"" + std::string(100 * 1024, 'a') + "\"]");
    const std::string chunked = chunkedPost(jsonCall("SignIn"));
    const std::string twoSignIns = "[" + jsonCall("SignIn") + "," + jsonCall("SignIn") + "]";
    const std::string oneSignIn = "[" + jsonCall("SignIn") + "," + jsonCall("Echo") + "]";
    struct Case {
        const char *name;
        std::string request;
        int status;
        int code;   // 0: a result
    };
    const std::vector<Case> cases = {
        {"a sign-in", rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("SignIn")), 200, 0},
        {"a large body without a session", rawhttp::post("/rpc/Test.rdmEcho", "application/json", large), 413,
         code::InvalidRequest},
        {"the same with a session", rawhttp::post("/rpc/Test.rdmEcho", "application/json", large, session), 200, 0},
        {"a body of unknown length without a session", chunked, 411, code::InvalidRequest},
        {"two sign-ins in one batch", rawhttp::post("/rpc/Test.rdmEcho", "application/json", twoSignIns), 200,
         code::InvalidRequest},
        {"one sign-in among other calls", rawhttp::post("/rpc/Test.rdmEcho", "application/json", oneSignIn), 200, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rawhttp::Connection conn(port);
        conn.send(c.request);
        const rawhttp::Response res = conn.read();
        EXPECT_EQ(res.status, c.status);
        EXPECT_EQ(rawhttp::jsonErrorCode(res.body), c.code) << res.body.substr(0, 200);
    }
}

// A server that refuses a request from its head answers and closes while a large body is
// still on its way: the client reads that answer instead of reporting a lost connection.
TEST_F(ServerTest, ALargeRequestRefusedFromItsHeadGetsTheServersAnswer)
{
    ServerOptions opt;
    opt.token = "s3cret-token";
    opt.maxBodyBytes = 16 * 1024 * 1024;
    startServer(opt);
    const struct {
        const char *what;
        QString token;
        qsizetype bytes;
        int code;
    } cases[] = {
        {"session refused", QStringLiteral("wrong"), 12 * 1024 * 1024, code::Unauthorized},
        {"body too large", QStringLiteral("s3cret-token"), 24 * 1024 * 1024, code::InvalidRequest},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Client client(QStringLiteral("127.0.0.1"), port, c.token);
        try {
            const Reply r = client.call(kObject, QStringLiteral("Echo"), {QByteArray(c.bytes, 'x')});
            ASSERT_TRUE(r.isError());
            EXPECT_EQ(r.errorCode(), c.code);
        } catch (const TransportError &e) {
            ADD_FAILURE() << "reported as " << e.message().toStdString();
        }
    }
}

TEST_F(ServerTest, KeepAliveServesPipelinedRequestsOnOneConnection)
{
    startServer();
    rawhttp::Connection conn(port);
    const std::string target = "/rpc/Test.rdmEcho";
    conn.send(rawhttp::post(target, "application/json", jsonCall("Echo", "[\"first\"]"))
              + rawhttp::post(target, "application/json", jsonCall("Echo", "[\"second\"]")));
    const rawhttp::Response a = conn.read();
    const rawhttp::Response b = conn.read();
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(b.status, 200);
    EXPECT_NE(a.body.find("first"), std::string::npos);
    EXPECT_NE(b.body.find("second"), std::string::npos);
    // And a third, later, on the same socket.
    conn.send(rawhttp::post(target, "application/json", jsonCall("Echo", "[\"third\"]")));
    EXPECT_NE(conn.read().body.find("third"), std::string::npos);

    // HTTP/1.0 without keep-alive is answered and closed.
    rawhttp::Connection old(port);
    old.send("POST /rpc/Test.rdmEcho HTTP/1.0\r\nContent-Type: application/json\r\nContent-Length: "
             + std::to_string(jsonCall("Echo").size()) + "\r\n\r\n" + jsonCall("Echo"));
    EXPECT_EQ(old.read().status, 200);
    EXPECT_TRUE(old.closedByPeer(10000));

    // A whole answer larger than the socket takes at once (no chunks for HTTP/1.0), read
    // late: the rest goes out from where the first write stopped, and the connection goes on.
    rawhttp::Connection late(port);
    const std::string big = jsonCall("Big", "[300000]");
    late.send("POST /rpc/Test.rdmEcho HTTP/1.0\r\nConnection: keep-alive\r\nContent-Type: application/json\r\n"
              "Content-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const rawhttp::Response whole = late.read(30000);
    ASSERT_EQ(whole.status, 200);
    EXPECT_EQ(whole.headers.count("transfer-encoding"), 0u);
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(whole.body));
    ASSERT_TRUE(doc.isObject());
    const QJsonArray rows = doc.object().value(QStringLiteral("result")).toArray();
    ASSERT_EQ(rows.size(), 300000);
    EXPECT_EQ(rows.last().toArray().first().toString(), QStringLiteral("299999"));
    late.send(rawhttp::post(target, "application/json", jsonCall("Echo", "[\"after\"]")));
    EXPECT_NE(late.read().body.find("after"), std::string::npos);
}

TEST_F(ServerTest, SlowClientsAreDropped)
{
    ServerOptions opt;
    opt.readTimeout = std::chrono::milliseconds(500);
    startServer(opt);

    // Connects and says nothing: closed without an answer.
    rawhttp::Connection silent(port);
    EXPECT_TRUE(silent.closedByPeer(15000));

    // Starts a request and stalls: told 408, then closed.
    rawhttp::Connection stalled(port);
    stalled.send("POST /rpc/Test.rdmEcho HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                 "Content-Length: 50\r\n\r\n{\"jsonrpc\"");
    const rawhttp::Response res = stalled.read(15000);
    EXPECT_EQ(res.status, 408);
    EXPECT_EQ(rawhttp::jsonErrorCode(res.body), code::InvalidRequest);
    EXPECT_TRUE(stalled.closedByPeer(15000));

    // The server still serves others.
    Client client(QStringLiteral("127.0.0.1"), port);
    EXPECT_TRUE(client.call(kObject, QStringLiteral("Echo"), {}).ok());
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreTurnedAway)
{
    ServerOptions opt;
    opt.maxConnections = 2;
    startServer(opt);
    auto first = std::make_unique<rawhttp::Connection>(port);
    rawhttp::Connection second(port);
    // Both are served, so both are counted before the third arrives.
    const std::string echo = rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo"));
    first->send(echo);
    ASSERT_EQ(first->read().status, 200);
    second.send(echo);
    ASSERT_EQ(second.read().status, 200);

    {
        rawhttp::Connection third(port);
        const rawhttp::Response busy = third.read();
        EXPECT_EQ(busy.status, 503);
        EXPECT_EQ(rawhttp::jsonErrorCode(busy.body), code::Unavailable);
        EXPECT_TRUE(third.closedByPeer(10000));
    }

    // A slot freed is a slot served again.
    first.reset();
    bool served = false;
    for (int i = 0; i < 100 && !served; ++i) {
        rawhttp::Connection again(port);
        again.send(echo);
        served = again.read().status == 200;
        if (!served)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(served);
}

// While its serving thread is busy, a new connection is not yet started there; it holds a
// socket all the same, and counts against the limit from the moment it is accepted.
TEST_F(ServerTest, ConnectionsWaitingForABusyThreadCountAgainstTheLimit)
{
    ServerOptions opt;
    opt.maxConnections = 2;
    opt.workers = 1;
    startServer(opt);
    auto pending = std::async(std::launch::async, [this] {
        Client client(QStringLiteral("127.0.0.1"), port);
        return client.call(kObject, QStringLiteral("Gated"), {});
    });
    ASSERT_TRUE(gate.waitEntered(1));
    rawhttp::Connection second(port);
    rawhttp::Connection third(port);
    for (int i = 0; i < 500 && server->openConnections() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    gate.release();
    EXPECT_TRUE(pending.get().ok());

    second.send(rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo")));
    EXPECT_EQ(second.read().status, 200);
    const rawhttp::Response busy = third.read();
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(rawhttp::jsonErrorCode(busy.body), code::Unavailable);
}

TEST_F(ServerTest, StopLetsACallUnderWayFinish)
{
    startServer();
    Client idle(QStringLiteral("127.0.0.1"), port);
    ASSERT_TRUE(idle.call(kObject, QStringLiteral("Echo"), {}).ok());

    auto pending = std::async(std::launch::async, [this] {
        Client client(QStringLiteral("127.0.0.1"), port);
        return client.call(kObject, QStringLiteral("Gated"), {});
    });
    ASSERT_TRUE(gate.waitEntered(1));

    auto stopped = std::async(std::launch::async, [this] { server->stop(); });
    // New connections are refused once the listening socket is closed.
    bool refused = false;
    for (int i = 0; i < 200 && !refused; ++i) {
        try {
            rawhttp::Connection probe(port);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } catch (const std::runtime_error &) {
            refused = true;
        }
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "stop() returned while a call was under way";

    gate.release();
    const Reply r = pending.get();
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().toString(), QStringLiteral("done"));
    stopped.get();

    // The idle connection was closed with the server.
    EXPECT_THROW(idle.call(kObject, QStringLiteral("Echo"), {}, 2000), TransportError);
}

// The end of a drain: a connection kept idle after an answer goes after a moment, but one
// that has not sent its request yet (a load balancer connects, then writes) gets it read,
// even a second later, and answered instead of cut: its sender could not send it again.
TEST_F(ServerTest, TheEndOfADrainAnswersAConnectionStillToSendItsRequest)
{
    startServer();
    const std::string echo = rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo"));
    rawhttp::Connection kept(port);
    kept.send(echo);
    ASSERT_EQ(kept.read().status, 200);
    rawhttp::Connection fresh(port);
    for (int i = 0; i < 500 && server->openConnections() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->openConnections(), 2u);

    server->beginDrain();
    auto stopped = std::async(std::launch::async, [this] { server->stop(); });
    EXPECT_TRUE(kept.closedByPeer(10000));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    fresh.send(echo);
    const rawhttp::Response late = fresh.read();
    EXPECT_EQ(late.status, 200);
    EXPECT_TRUE(fresh.closedByPeer(10000));
    stopped.get();
}

// An answer that told the client the connection stays open keeps its word when a drain
// begins while it is being written: the next request, perhaps already sent, is read and
// answered with Connection: close, not thrown away unanswered (a proxy would report 502).
TEST_F(ServerTest, ADrainBeginningDuringAnAnswerKeepsItsKeepAlive)
{
    startServer();
    rawhttp::Connection conn(port);
    // An answer far larger than the socket buffers: still being written when the drain begins.
    conn.send(rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Big", "[400000]"))
              + rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo", "[\"next\"]")));
    ASSERT_TRUE(conn.readable(10000));
    server->beginDrain();
    rawhttp::Response big = conn.read(30000);
    ASSERT_EQ(big.status, 200);
    EXPECT_NE(big.headers["connection"], "close");
    rawhttp::Response next = conn.read();
    EXPECT_EQ(next.status, 200);
    EXPECT_NE(next.body.find("next"), std::string::npos);
    EXPECT_EQ(next.headers["connection"], "close");
    EXPECT_TRUE(conn.closedByPeer(10000));
}

// Clients connecting one after the other while a drain ends: each connection is answered
// or refused, never closed with its request unanswered. A connection the listener took in
// the same moment as the stop once went to a serving thread that had already ended.
TEST_F(ServerTest, ConnectionsRacingTheEndOfADrainAreAnsweredOrRefused)
{
    const std::string echo = rawhttp::post("/rpc/Test.rdmEcho", "application/json", jsonCall("Echo"));
    int answered = 0;
    int cut = 0;
    // A client whose SYN the stopping server drops waits a second for its refusal: few rounds.
    for (int round = 0; round < 10; ++round) {
        startServer();
        server->beginDrain();
        std::atomic<bool> refused{false};
        std::thread client([&] {
            while (!refused) {
                try {
                    rawhttp::Connection c(port);
                    c.send(echo);
                    (c.read().status == 200 ? answered : cut)++;
                } catch (const std::runtime_error &) {
                    refused = true;
                }
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5));
        server->stop();
        client.join();
    }
    EXPECT_EQ(cut, 0) << "of " << answered + cut << " connections";
}

TEST_F(ServerTest, StopFromAnotherThreadBeforeAndAfterRun)
{
    // requestStop before run: run returns at once.
    {
        HttpServer s(dispatcher);
        s.requestStop();
        s.run();
    }
    // run on the caller's thread, stopped from elsewhere.
    HttpServer s(dispatcher);
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        s.requestStop();
    });
    s.run();
    stopper.join();
    s.stop();   // already stopped: returns
}
