// Schema lookups read names in words: every length around the word sizes, and a name
// that differs from a known one in any single byte, must be told apart.
#include <string>
#include <vector>

#include "harness.hpp"
#include "schema/schema.hpp"

TEST_CASE("Schema lookups find every name given and no name one byte away") {
    corvane::Schema schema;
    std::vector<std::string> names;
    for (std::size_t size = 0; size <= 40; ++size) {
        std::string name;
        for (std::size_t i = 0; i < size; ++i) name.push_back(static_cast<char>('a' + (i * 7 + size) % 26));
        names.push_back(name);
        schema.add_node_label(name, {"k" + name});
        schema.add_relationship_type("T" + name, name, name, {});
    }
    int missed = 0;
    int confused = 0;
    for (const std::string& name : names) {
        const corvane::Schema::NodeLabel* found = schema.find_node(name);
        missed += found == nullptr || found->label != name || !schema.node_has_property(name, "k" + name);
        missed += !schema.has_rel_type("T" + name);
        for (std::size_t at = 0; at < name.size(); ++at) {
            std::string near = name;
            near[at] = static_cast<char>(near[at] ^ 0x40);
            confused += schema.has_node_label(near);
        }
        confused += schema.has_node_label(name + '\0') + schema.has_node_label(std::string(1, '\0') + name);
    }
    CHECK_EQ(missed, 0);
    CHECK_EQ(confused, 0);
}
