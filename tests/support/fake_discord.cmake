# The fake Discord client decodes the frames it receives.
if(NOT KORVALEN_WINDOWS)
  find_package(nlohmann_json 3.10 REQUIRED)
endif()
target_link_libraries(korvalen_test_support PUBLIC nlohmann_json::nlohmann_json)
