// The phone listener while photos replaced by FIFOs are asked for: their requests never take
// the threads that the phone's other requests need.
#include "core/tests/support/wait.hpp"
#include "desktop/tests/mobile/phone_fixture.hpp"
#include "desktop/tests/support/fifo_photo.hpp"

#include <future>
#include <vector>

namespace phone_fifo_test {

using phone_tests::Answer;
using phone_tests::Step;

class PhoneFifo : public phone_tests::Phone {
protected:
    /// One request of the scripted phone with a script file of its own, so that several phones
    /// can run at once.
    Answer phone_alone(const Step& step, const std::string& pin, const std::string& name) {
        const nlohmann::json script = nlohmann::json::array(
            {{{"method", step.method},
              {"path", step.path},
              {"headers", step.headers},
              {"body", nullptr},
              {"bodyBase64", nullptr},
              {"timeout", step.timeout ? nlohmann::json(*step.timeout) : nullptr}}});
        const auto file = support_.path() / (name + ".json");
        testing_support::write_file(file, script.dump());
        const std::string command =
            testing_support::python() + " " +
            (testing_support::source_dir() / "desktop/tests/mobile/phone_client.py").string() +
            " " + std::to_string(port_) + " " + pin + " " + file.string();
        auto run = testing_support::run_command(command);
        auto out = nlohmann::json::parse(run.out, nullptr, false);
        if (run.exit_code != 0 || !out.is_object() || !out["answers"].is_array() ||
            out["answers"].empty())
            return Answer{0, nlohmann::json::object(), run.out};
        const auto& a = out["answers"][0];
        return Answer{a["status"].get<int>(), a["headers"], a["body"].get<std::string>()};
    }
};

TEST_F(PhoneFifo, HealthAnswersWhileFourFifoOriginalsAreAskedFor) {
    const std::string pin = turn_on();
    const std::string token = pair(pin);
    ASSERT_FALSE(token.empty());
    const nlohmann::json auth = {{"Authorization", "Bearer " + token}};
    std::vector<std::unique_ptr<test_support::FifoPhoto>> fifos;
    {
        auto writer = app().db.writer.lock();
        for (int i = 0; i < 4; ++i) {
            const std::string lr_id = "fp:fifo" + std::to_string(i);
            const auto path = support_.path() / ("fifo" + std::to_string(i) + ".jpg");
            testing_support::write_file(path, "not yet a FIFO");
            fifos.push_back(std::make_unique<test_support::FifoPhoto>(path));
            ASSERT_TRUE(fifos.back()->made());
            auto image =
                writer->execute("INSERT INTO images (lr_id, lr_path) VALUES (?, ?) RETURNING id",
                                {lr_id, path.string()});
            ASSERT_TRUE(image && image->row_count() == 1);
            ASSERT_TRUE(writer->execute(
                "INSERT INTO detections (image_id, state, candidates, rtdetr_confidence, bbox_x, "
                "bbox_y, bbox_w, bbox_h) VALUES (?, 'to_review', "
                "'[{\"label\":\"Pica pica\",\"confidence\":0.9}]', 0.9, 0.1, 0.2, 0.3, 0.4)",
                {*image->get_int64(0, 0)}));
        }
    }
    std::vector<std::future<Answer>> originals;
    for (int i = 0; i < 4; ++i)
        originals.push_back(std::async(std::launch::async, [&, i] {
            return phone_alone({"GET", "/v1/mobile/sync/original/fp:fifo" + std::to_string(i), auth,
                                std::nullopt, std::nullopt, 60.0},
                               pin, "original" + std::to_string(i));
        }));
    // Each original is answered at once; one still waiting on its FIFO holds a thread of the
    // listener, and the health request then comes while all four wait.
    for (auto& original : originals)
        if (original.wait_for(testing_support::kGenerousWait) != std::future_status::ready)
            ADD_FAILURE() << "an original still waits on its FIFO";
    // A listener whose threads all wait on the FIFOs never answers it.
    const Answer health = phone_alone(
        {"GET", "/v1/mobile/health", auth, std::nullopt, std::nullopt, 20.0}, pin, "health");
    EXPECT_EQ(health.status, 200) << health.body;
    EXPECT_EQ(health.json().value("apiVersion", ""), "1") << health.body;
    for (auto& fifo : fifos)
        fifo->release(); // lets any reader still waiting go
    for (auto& original : originals) {
        const Answer answer = original.get();
        EXPECT_EQ(answer.status, 404) << answer.body;
        const nlohmann::json body = answer.json();
        const nlohmann::json code = body.is_object()
                                        ? body.value("/error/code"_json_pointer, nlohmann::json())
                                        : nlohmann::json();
        EXPECT_EQ(code, "original_unavailable") << answer.body;
    }
}

} // namespace phone_fifo_test
