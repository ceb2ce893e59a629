/*
 * Provides an inert implementation of IDocsInBoxEgaisService: starting or stopping it has no
 * effect.
 */
#pragma once

#include "services/docsinbox/idocsinboxegaisservice.h"

// Alcohol documents: nothing in this edition.
class DocsInBoxEgaisService : public IDocsInBoxEgaisService
{
public:
    explicit DocsInBoxEgaisService(QObject *parent = nullptr) : IDocsInBoxEgaisService(parent) {}

    void run() override {}
    void stop() override {}
};
