-- Server functions that Optima's statements call.

-- The stock row of a goods item in a warehouse that is valid at a date: the latest row dated
-- on or before it (of two rows of one date, the later one).
CREATE FUNCTION cdn.twrilosciid(integer, integer, timestamp) RETURNS integer
    LANGUAGE sql STABLE AS $$
    SELECT twi_twiid FROM cdn.twrilosci
     WHERE twi_twrid = $1 AND twi_magid = $2 AND twi_data <= $3
     ORDER BY twi_data DESC, twi_twiid DESC
     LIMIT 1
$$;

-- SERVERPROPERTY(name): the answers a SQL Server would give, kept in a table so that a test
-- can play an old server (ProductVersion 8.00.2039) as well as a new one. Names are compared
-- without regard to case; an unknown name gives NULL.
CREATE TABLE cdn.zem_serverproperty (
    name varchar(128) PRIMARY KEY,
    value varchar(128)
);
INSERT INTO cdn.zem_serverproperty (name, value) VALUES
    ('productversion', '11.0.7001.0'),
    ('edition', 'Reference database (PostgreSQL)');

CREATE FUNCTION serverproperty(text) RETURNS text
    LANGUAGE sql STABLE STRICT AS
    'SELECT value FROM cdn.zem_serverproperty WHERE name = lower($1)';
