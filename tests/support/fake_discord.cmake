# The fake Discord client decodes the frames it receives.
find_package(nlohmann_json 3.10 REQUIRED)
target_link_libraries(korvalen_test_support PUBLIC nlohmann_json::nlohmann_json)
