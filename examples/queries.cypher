// Queries against the movies graph (examples/movies.schema.json).
// Check them with:
//   corvane check --schema examples/movies.schema.json examples/queries.cypher

// Reviewers who found a movie silly; the semicolon inside the string is not a separator.
MATCH (p:Person)-[:REVIEWED {summary: 'Silly, but fun; mostly'}]->(:Movie)
RETURN p.name
LIMIT 3;

MATCH (m:Movie)
WHERE m.tagline CONTAINS 'compelling' AND m.votes > 50
RETURN m
ORDER BY m.votes DESC
LIMIT 5;

// Directors born in the fifties.
MATCH (p:Person)-[:DIRECTED]->(m:Movie)
WHERE p.born > 1950 AND p.born < 1960
RETURN m.title, m.released
ORDER BY m.released
LIMIT 3;

/* Ratings live on the REVIEWED relationship, not on the reviewer. */
MATCH (p:Person)-[:REVIEWED]->(m:Movie)
WHERE p.born = 1965
RETURN m.title AS Movie, max(p.rating) AS Rating
ORDER BY Rating DESC
LIMIT 5;

MATCH (p:Person)-[:PRODUCED]->(m:Movie)
WHERE m.released > 2000
RETURN p.name, count(m) AS movies_produced
ORDER BY movies_produced DESC
LIMIT 1;

MATCH (p:Person {name: "Keanu Reeves"})-[:ACTED_IN]->(m:Movie)
UNWIND m.roles AS role
RETURN role, count(*) AS frequency
ORDER BY frequency DESC;

MATCH (p:Persn)-[:FOLLOWS]->(:Person {name: "Keanu Reeves"})
RETURN p;

MATCH (p:Person)-[:PRODUCED]->(m:Movie)
WHERE NOT exists { (p)-[:ACTED_IN]->(:Movie) }
RETURN p.name;

// Movies reviewed by someone they followed: the pattern uses an unbound variable.
MATCH (p:Person)-[:FOLLOWS]->(f:Person)-[:REVIEWED]->(m:Movie)
RETURN m.title, reviewer.name;

MATCH (m:Movie)<-[:REVIEWD]-(p:Person)
RETURN m.title, count(p) AS reviews;

MATCH (p:Person)-[r:ACTED_IN]->(m:Movie)
WHERE size(r.roles) > 3
RETURN m.title, collect(p.name) AS actors;

MATCH (m:Movie {title: 'Something''s Gotta Give'})<-[:ACTED_IN]-(p:Person)
RETURN count(p) AS actors;

MATCH (m:Movie)
WHERE m.released >= 1990 AND m.released < 2000
RETURN m.title
ORDER BY m.released DESC
LIMIT 10
