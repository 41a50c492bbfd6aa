// Subjects and facts shared by the metadata_sync tests.
#pragma once

#include "core/metadata_sync/photo_facts.hpp"

namespace metadata_sync_fixture {

// Builds the subjects and photo facts that the metadata_sync tests take as input. fox() has
// synonyms and a German name with blanks around it, while wolf() sets neither, so such tokens can
// be tried both present and missing. The photo builders call these two and return new values, so a
// test can change its copy without affecting another.
inline metadata_sync::Subject fox() {
    metadata_sync::Subject s;
    s.taxon_id = "Vulpes vulpes";
    s.common_name = "Red Fox";
    s.scientific_name = "Vulpes vulpes";
    s.genus = "Vulpes";
    s.family = "Canidae";
    s.order = "Carnivora";
    s.class_name = "Mammalia";
    s.synonyms = {"Renard roux", "Zorro rojo"};
    s.alt_common = {{"de", " Rotfuchs "}};
    return s;
}

inline metadata_sync::Subject wolf() {
    metadata_sync::Subject s;
    s.taxon_id = "Canis lupus";
    s.common_name = "Wolf";
    s.scientific_name = "Canis lupus";
    s.genus = "Canis";
    s.family = "Canidae";
    s.order = "Carnivora";
    s.class_name = "Mammalia";
    return s;
}

/// Two foxes and a wolf, the wolf first in detection order.
inline metadata_sync::PhotoFacts two_foxes_one_wolf() {
    metadata_sync::PhotoFacts facts;
    facts.subjects = {wolf(), fox(), fox()};
    facts.date = "2024-05-01";
    return facts;
}

inline metadata_sync::PhotoFacts one_fox() {
    metadata_sync::PhotoFacts facts;
    // Date and location are not set here; cases that expect a missing {location} rely on that.
    facts.subjects = {fox()};
    return facts;
}

} // namespace metadata_sync_fixture
