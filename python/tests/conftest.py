import pytest

# The shared comparisons say what differs, as the tests' own asserts do.
pytest.register_assert_rewrite("support")
