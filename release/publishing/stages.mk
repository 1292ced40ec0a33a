# The publishing step's stages and goals (README.md beside this file). Included after the
# channels' stages, whose lists it reads.
tools.publish := gnupg gpgv git make python3-yaml dpkg-dev msitools

# SHA256SUMS, of every file the stages put in dist/, once they all have; each channel names its
# stages that do (dist_stages).
release_stages += $(stamps)/sums
$(stamps)/sums: $(dist_stages) | $(stamps)
	$(start)
	bash release/publishing/write-sha256.sh --sums $(dist)
	$(finish)

# The publishing step tried with throwaway keys on the release as made, in clones of this
# checkout, two versions into one published tree.
release_stages += $(stamps)/publish-test
$(stamps)/publish-test: $(stamps)/sums
	$(start)
	python3 release/publishing/publish_test.py $(dist) .
	$(finish)

# The publishing step, run by the releaser after the release has passed, which it never runs
# again: it refuses a release without its record, or of another commit. Its parts prepare the new
# published tree beside SITE, in $(staged); each channel adds its own (publish_parts) after
# publish-files, which lays the release's files out in $(staged)/$(release_version)/, and
# publish-place puts the tree in SITE's place once they have all passed.
staged = $(if $(SITE),$(abspath $(SITE)).publishing)
release_version = $(call required,bash release/publishing/record.sh version $(stamps) $(dist))
publish: publish-place
publish-check:
	bash release/publishing/record.sh check $(stamps) $(dist)
publish-prepare: publish-check
	bash release/publishing/publish.sh prepare "$(SITE)" "$(ADDRESS)" "$(KEYS)" KEYS "$(staged)"
publish-files: publish-prepare
	bash release/publishing/publish.sh files "$(staged)" "$(KEYS)" KEYS $(dist) $(release_version)
publish-place: publish-files $(publish_parts)
	bash release/publishing/publish.sh place "$(SITE)" "$(staged)"
.PHONY: publish-check publish-prepare publish-files publish-place

# A changed KEYS published between releases: SITE/KEYS, and each channel's part that carries the
# keys (publish_keys_parts), signed anew.
publish-keys: publish-keys-place
publish-keys-prepare:
	bash release/publishing/publish.sh prepare "$(SITE)" "$(ADDRESS)" "$(KEYS)" KEYS "$(staged)"
publish-keys-place: publish-keys-prepare $(publish_keys_parts)
	bash release/publishing/publish.sh place "$(SITE)" "$(staged)"
.PHONY: publish-keys-prepare publish-keys-place
